#pragma once
// WOFF 1.0 font files unpacked to the plain font they wrap. FreeType reads WOFF
// too, but inflates every table again for each face it opens (every pixel
// size of a raw font), which made the first frame pay for it many times.
#include <QByteArray>

// The plain (TrueType/OpenType) font inside a WOFF 1.0 file; anything else,
// or a WOFF file that does not hold together, comes back unchanged so the font
// loader reports it as it would have.
QByteArray unpackWoff(const QByteArray& bytes);

class QString;

// The bytes of a font file, WOFF unpacked, read once per process (empty when it
// cannot be read).
QByteArray fontFileBytes(const QString& path);
