// Fields of the simulator's JSON report, read the simple way its flat "key": value lines allow.
#pragma once

#include <string>

// The number under `key`; NaN when the key is missing, so that any comparison with it fails.
double JsonNumber(const std::string& json, const std::string& key);
// The text under `key`; empty when the key is missing.
std::string JsonText(const std::string& json, const std::string& key);
