// The key script of --keys: names to BIOS key codes (character, set-1 scan code).
#include "frontend/common/keyboard_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "frontend/common/cli.h"

namespace frontend {

namespace {

struct NamedKey {
  std::string_view name;
  pc::Key key;
};

// Named keys; extended keys give character code 0.
constexpr std::array<NamedKey, 8> kNamedKeys{{
    {"Esc", {27, 0x01}},   {"F1", {0, 0x3B}},    {"Up", {0, 0x48}},    {"Down", {0, 0x50}},
    {"Left", {0, 0x4B}},   {"Right", {0, 0x4D}}, {"Space", {32, 0x39}}, {"Enter", {13, 0x1C}},
}};

// US keyboard rows: unshifted and shifted characters by set-1 scan code.
struct KeyRow {
  // Scan code of the row's first character; the one at index i has first_scan + i. In the second
  // row 'e' is at index 2, so its code is 0x10 + 2 = 0x12.
  uint8_t first_scan;
  std::string_view plain;
  // Must line up with `plain` index by index: both lookups below take the same offset from
  // first_scan whichever string they use.
  std::string_view shifted;
};
constexpr std::array<KeyRow, 4> kKeyRows{{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
}};

// The casts keep the argument of tolower non-negative, as it is undefined for a negative char
// other than EOF.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::string KeyNameList() {
  std::string list;
  for (const NamedKey& k : kNamedKeys) list += (list.empty() ? "" : ", ") + std::string(k.name);
  return list;
}

std::optional<pc::Key> KeyByName(const std::string& name) {
  // A single letter keeps its case: "a" and "A" are different keys.
  if (name.size() > 1)
    for (const NamedKey& k : kNamedKeys)
      if (SameLetters(name, k.name)) return k.key;
  // An empty name and a longer one that matched no named key both end here, so name[0] below
  // exists.
  if (name.size() != 1) return std::nullopt;
  const char c = name[0];
  // No row holds the space, so it is answered here with the same code as "Space".
  if (c == ' ') return pc::Key{32, 0x39};
  for (const KeyRow& row : kKeyRows) {
    for (const std::string_view chars : {row.plain, row.shifted}) {
      const size_t at = chars.find(c);
      // The character code keeps the case while the scan code names the physical key: 'e' gives
      // {101, 0x12}, 'E' gives {69, 0x12}.
      if (at != std::string_view::npos) return pc::Key{uint8_t(c), uint8_t(row.first_scan + at)};
    }
  }
  return std::nullopt;
}

char CharacterOfScan(uint8_t scan, bool shifted) {
  if (scan == 0x39) return ' ';
  for (const KeyRow& row : kKeyRows) {
    const std::string_view chars = shifted ? row.shifted : row.plain;
    // The first test keeps the difference from going negative, which as a size_t would be huge.
    if (scan >= row.first_scan && size_t(scan - row.first_scan) < chars.size()) return chars[scan - row.first_scan];
  }
  return 0;
}

// The first bad entry rejects the whole script. An empty list gives no keys, but a trailing comma
// leaves an empty last entry, which is an error.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(const std::string& list, std::string& error) {
  std::vector<ScriptedKey> keys;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find(',', start);
    // A lone "," is a key of its own: "100:," types a comma.
    const size_t colon = list.find(':', start);
    // In "100:,,200:a" the colon is at 3 and the first comma at 4, so the search resumes at 5 and
    // finds the separator.
    if (colon != std::string::npos && end == colon + 1) end = list.find(',', colon + 2);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    // Splits at the first colon, so "100::" types a colon.
    const size_t sep = item.find(':');
    if (sep == std::string::npos) {
      error = "bad key entry '" + item + "' (expected MS:KEY)";
      return std::nullopt;
    }
    std::string time_error;
    const auto ms = ParseDecimal("time", std::string_view(item).substr(0, sep), 0, kMaxScriptMs, time_error);
    if (!ms) {
      error = "bad key entry '" + item + "': " + time_error;
      return std::nullopt;
    }
    const auto key = KeyByName(item.substr(sep + 1));
    if (!key) {
      error = "bad key entry '" + item + "': unknown key '" + item.substr(sep + 1) + "' (keys: " + KeyNameList() +
              ", or one character)";
      return std::nullopt;
    }
    keys.push_back({*ms, *key});
    start = end + 1;
    if (end == list.size()) break;
  }
  // Stable, so keys given for the same time stay in the order written.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_ms < b.at_ms; });
  return keys;
}

}  // namespace frontend
