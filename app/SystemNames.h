// The names the system gives (a file's path, a port's device) as the window holds them. A name is bytes
// and need not be UTF-8: a file named in another encoding, a link named by any program. Bytes that are no
// part of a UTF-8 character are held as the code points U+DC80 to U+DCFF, one a byte, so that a name read
// from the settings, the port list or the file system reaches the file system again byte for byte. (On
// Windows, whose names are UTF-16, the bytes are UTF-8, as the platform layer's wide calls take them.)
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// The name `bytes` as the window shows and holds it: its UTF-8 characters as they are, every other byte
// as the code point U+DC00 + byte.
QString DecodeName(std::string_view bytes);
// The bytes of a name DecodeName gave, or of any text (as UTF-8); a lone surrogate that stands for no
// byte becomes U+FFFD.
std::string EncodeName(const QString& name);
// True when `name` (as DecodeName gave it) names a regular file, or a link to one.
bool IsRegularFile(const QString& name);
// The program's arguments after its own name, once the application object took Qt's own out of `argv`:
// byte for byte as the system gave them on POSIX, in UTF-8 on Windows.
std::vector<std::string> ProgramArguments(int argc, char** argv);
