// Reads the run record back as a spreadsheet would: CSV lines split into fields, quotes undone.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

// The fields of one CSV line (no line breaks inside fields: the record never writes any).
inline std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// The lines of the record's file, each split into its fields; the first is the header.
inline std::vector<std::vector<std::string>> ReadCsvFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(SplitCsvLine(line));
    }
    return lines;
}

// One line of the record by column name.
inline std::map<std::string, std::string> RecordFields(const std::vector<std::string>& header,
                                                       const std::vector<std::string>& line) {
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < header.size() && i < line.size(); ++i) {
        fields[header[i]] = line[i];
    }
    return fields;
}
