/*
 * Turns an errno value into the system's wording for it.
 */
#include "workspace/fs_errors.h"

#include <cstring>

FileSystemError::FileSystemError(const QString& path, int error)
    : FileSystemError(path, QString::fromLocal8Bit(std::strerror(error))) {}
