// The settings table behind settings_read / settings_write, exposed so that
// tests (and the settings dialog's help, if it wants) can walk every stored
// key. One row per stored member, in record order.
#pragma once
#include <cstddef>
#include <span>

#include "config/settings.h"

enum class SettingKind : int {
  Int,              // int, default int_default
  Text,             // text (or file name) of `size` bytes, default text_default
  Font,             // FontSpec under key, keyIsBold, keyCharSet, keyHeight; text_default
                    // is the face of the default font (null: empty face, zeros)
  List,             // list of `size` bytes, default text_default in encoded form
  Protocol,         // Protocol by name, and PortNumber
  Ping,             // PingInterval minutes + PingIntervalSecs
  ShiftedTriState,  // tri-state stored as (value + 2) mod 3, stored default 1
  Bug,              // workaround stored as 2 - value, stored default 0
  BugHmac,          // as Bug, upgrading BuggyMAC
  ProxyMethod,      // upgrading ProxyType / ProxySOCKSVersion
  QTitle,           // RemoteQTitleAction, default from NoRemoteQTitle
  Password,         // ProxyPassword in the protected form
  KexIds,           // KEX id list
  CipherIds,        // Cipher id list
  Colours,          // Colour0 .. Colour33
  Wordness,         // Wordness0, Wordness32, ... Wordness224
};

struct SettingRow {
  const char* key;
  SettingKind kind;
  size_t offset;  // of the member in SessionConfig
  size_t size;    // of the member
  int int_default;
  const char* text_default;
};

std::span<const SettingRow> settings_table();

// Encodes a list member (entries, each NUL-terminated, then an empty entry,
// within `size` bytes) as its stored text: "\" before "," "=" "\", tab as
// "=", a "," after each entry. Returns a new text (mem_alloc).
char* settings_list_encode(const char* list, size_t size);
// Decodes a stored list text into list[size]; entries that would not fit
// with the end entry are dropped. The result always ends with the empty
// entry.
void settings_list_decode(const char* text, char* list, size_t size);
