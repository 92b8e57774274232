// TMemIniFile: an INI file held in memory, read whole when created and written whole on UpdateFile, merged
// with what other programs saved into it meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

// Sections and keys keep the order of the file; those the program never touches are written back as
// they were. Names of sections and keys compare without regard to ASCII case. Lines inside a section
// that are not key=value (comments, stray text) are kept in place; text before the first section is
// kept at the head of the file. Several programs may keep their settings in one file at once (the main
// window and the station window, two of either): each save writes the file as it is on disk then, with
// only the keys this object wrote changed, so no program's save erases what another saved.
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

    // Reads the file as it is now, writes into it every key written through this object, and
    // replaces it, holding the right that every saving program takes (OwnFiles::LockForReplace) from the
    // reading to the replacing; afterwards this object holds what it wrote. The file is written by the
    // rules of the program's own files (OwnFiles::ReplaceFile): a failed or interrupted save leaves the
    // old file intact, a symbolic link is followed only when it belongs to the running user, and only a
    // regular file that the user may write is replaced, keeping its mode. Anything else, or a file that
    // cannot be read now, throws std::runtime_error naming the file and the reason, leaving what was
    // there untouched.
    void UpdateFile();

    // The file's text as this object holds it.
    std::string Text() const;

    // How long a save waits for another program's save of the same file to end before it goes on.
    static constexpr std::chrono::milliseconds kSaveWait{2000};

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

    // A key a Write call set, written again into the file as each save finds it.
    struct TChange {
        std::string Section;
        std::string Ident;
        std::string Value;
    };

    // Holds `Text` as the file's.
    TMemIniFile(std::string FileName, const std::string& Text);
    void Parse(const std::string& text);
    TSection& SectionFor(const std::string& Section);
    const TLine* Find(const std::string& Section, const std::string& Ident) const;

    std::string FFileName;
    std::vector<std::string> Preamble;
    std::vector<TSection> Sections;
    std::unordered_map<std::string, std::size_t> SectionIndex; // folded name -> position in Sections
    std::vector<TChange> Changes;                              // each key once, in the order last written
};
