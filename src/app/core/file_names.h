#pragma once
// File names as the system holds them, bytes that need not be UTF-8, kept in a
// QString that gives the same bytes back. QFile decodes a byte outside UTF-8 as
// U+FFFD, so two names differing only there would name one file; here each such
// byte becomes the lone surrogate U+DC80..U+DCFF (the "surrogate escape" that
// Python uses for the same job), which no decoded text holds. Qt draws a lone
// surrogate as U+FFFD, so such a name shows with a visible mark.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The name's text: UTF-8 decoded, as QFile::decodeName gives it for a valid name.
QString nameFromBytes(QByteArrayView bytes);
// The bytes that nameFromBytes read; any other text in UTF-8.
QByteArray nameToBytes(QStringView name);
// True when the name holds a byte that is not UTF-8.
bool holdsRawBytes(QStringView name);
