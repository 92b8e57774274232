// TMemIniFile: an INI file held in memory, read whole when created and written whole on UpdateFile.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Sections and keys keep the order of the file; those the program never touches are written back as
// they were. Names of sections and keys compare without regard to ASCII case. Lines inside a section
// that are not key=value (comments, stray text) are kept in place; text before the first section is
// kept at the head of the file.
class TMemIniFile {
public:
    // Reads the whole file. A missing file reads as empty. A file that exists but cannot be read, is no
    // regular file (after following links: a folder, FIFO or device) or is far too large for settings
    // throws std::runtime_error naming the file and the reason, without waiting on it.
    explicit TMemIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    // The value as a decimal (or 0x/$ hexadecimal) integer; `Default` when the key is absent or its
    // value is not an integer that fits.
    int ReadInteger(const std::string& Section, const std::string& Ident, int Default) const;
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;

    // True when `Value` reads back exactly as it is written: it holds no line break or other control
    // character (a tab inside is kept) and no blank at either end.
    static bool CanHold(const std::string& Value);

    // A new key goes to the end of its section; a new section to the end of the file. A value with a line
    // break or another control character, which would break the file or be lost when it is read, throws
    // std::invalid_argument; blanks at its ends are dropped.
    void WriteInteger(const std::string& Section, const std::string& Ident, int Value);
    void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);

    // Writes the whole file by the rules of the program's own files (OwnFiles::ReplaceFile): a failed or
    // interrupted save leaves the old file intact, a symbolic link is followed only when it belongs to
    // the running user, and only a regular file that the user may write is replaced, keeping its mode.
    // Anything else throws std::runtime_error naming the file and the reason, leaving what was there
    // untouched.
    void UpdateFile();

    // The text UpdateFile writes.
    std::string Text() const;

private:
    struct TLine {
        std::string Name;  // key name; empty for a kept line
        std::string Value; // value, or the whole kept line
        bool IsKey = false;
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
        std::unordered_map<std::string, std::size_t> Keys; // folded name -> first line with it
    };

    void Parse(const std::string& text);
    TSection& SectionFor(const std::string& Section);
    const TLine* Find(const std::string& Section, const std::string& Ident) const;

    std::string FFileName;
    std::vector<std::string> Preamble;
    std::vector<TSection> Sections;
    std::unordered_map<std::string, std::size_t> SectionIndex; // folded name -> position in Sections
};
