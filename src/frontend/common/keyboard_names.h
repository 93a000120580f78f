// Key names of the --keys option and their PC codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace frontend {

struct ScriptedKey {
  double at_ms;
  pc::Key key;
};

// The latest virtual time a key script may name: one day, so every time the
// programs compute from it stays far inside 64 bits.
inline constexpr double kMaxScriptMs = 86'400'000;

// "Esc", "F1", "Up", "Down", "Left", "Right", "Space", "Enter" in any case, or
// one printable character (its code and the scan code of the US key that
// types it).
std::optional<pc::Key> KeyByName(const std::string& name);
// The named keys for messages: "Esc, F1, ..., Enter".
std::string KeyNameList();
// The character that the US key with set-1 scan code `scan` types, plain or
// with shift; 0 when the key types none.
char CharacterOfScan(uint8_t scan, bool shifted);
// Parses "MS:KEY,MS:KEY,..." (MS a decimal time 0..kMaxScriptMs), sorted by
// time; returns nullopt with `error` set on a bad entry.
std::optional<std::vector<ScriptedKey>> ParseKeyScript(const std::string& list, std::string& error);

}  // namespace frontend
