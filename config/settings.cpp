// The settings table and the whole-record load and save.
//
// Every stored setting is one row of kSettings: its key, how it is stored,
// where it lives in SessionConfig and its built-in default. settings_read and
// settings_write are one loop each over the table. Rows of kind Int, Text,
// Font and List are generic; the others are written out by hand below:
//   Protocol          stored as the protocol's name, decides PortNumber's default
//   PingInterval      whole minutes plus PingIntervalSecs
//   CloseOnExit, ProxyDNS   tri-states stored rotated by one
//   ProxyMethod       upgrades the old ProxyType / ProxySOCKSVersion keys
//   ProxyPassword     stored in the per-user protected form
//   KEX, Cipher       algorithm-id lists with the "WARN" marker (KEX reads the
//                     old BugDHGEx2)
//   RemoteQTitleAction  default from the old NoRemoteQTitle
//   Bug*              workarounds stored as 2 minus the value (BugHMAC2 reads
//                     the old BuggyMAC)
//   Colour0..33, Wordness0..224   tables under numbered keys
// The old keys are only read, never written.
#include "config/settings.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/protect.h"
#include "config/settings_table.h"
#include "config/store.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/shared_types.h"
#include "util/texts.h"

namespace {

// Moves a whole SessionConfig to and from the settings store: each table row goes through read_row
// or write_row, which convert by the row's kind, with helpers for lists, colours, fonts and
// wordness tables. The store is opened under cfg.root, so root must be set before settings_load or
// settings_save. A missing value gets its default from the row or from read_row, and
// settings_defaults reuses that path with a null handle. The two variables here are process-wide
// and feed the Protocol row, so set them before the reads they should affect.
int g_default_protocol = PROT_SSH;
int g_default_port = kSshDefaultPort;

// Written in the stored form that settings_list_decode reads: "=" splits name from value and ","
// ends an entry, so "INTR=A," becomes INTR, a tab, A and a NUL in the member.
constexpr const char kDefaultTerminalModes[] =
    "INTR=A,QUIT=A,ERASE=A,KILL=A,EOF=A,EOL=A,EOL2=A,START=A,STOP=A,SUSP=A,DSUSP=A,"
    "REPRINT=A,WERASE=A,LNEXT=A,FLUSH=A,SWTCH=A,STATUS=A,DISCARD=A,IGNPAR=A,PARMRK=A,"
    "INPCK=A,ISTRIP=A,INLCR=A,IGNCR=A,ICRNL=A,IUCLC=A,IXON=A,IXANY=A,IXOFF=A,IMAXBEL=A,"
    "ISIG=A,ICANON=A,XCASE=A,ECHO=A,ECHOE=A,ECHOK=A,ECHONL=A,NOFLSH=A,TOSTOP=A,IEXTEN=A,"
    "ECHOCTL=A,ECHOKE=A,PENDIN=A,OPOST=A,OLCUC=A,ONLCR=A,OCRNL=A,ONOCR=A,ONLRET=A,CS7=A,"
    "CS8=A,PARENB=A,PARODD=A,";

// The one token gives the store key, the offset and the size, so renaming a member also renames
// its key, and values stored under the old name are no longer found. The member must be an int,
// because read_row and write_row access it through an int pointer.
#define INT(key, def) \
  {#key, SettingKind::Int, offsetof(SessionConfig, key), sizeof(SessionConfig::key), def, nullptr}
#define TEXT(key, def) \
  {#key, SettingKind::Text, offsetof(SessionConfig, key), sizeof(SessionConfig::key), 0, def}
#define LIST(key, def) \
  {#key, SettingKind::List, offsetof(SessionConfig, key), sizeof(SessionConfig::key), 0, def}
#define FONT(key, def) \
  {#key, SettingKind::Font, offsetof(SessionConfig, key), sizeof(SessionConfig::key), 0, def}
#define SPECIAL(key, kind)                                                                   \
  {#key, SettingKind::kind, offsetof(SessionConfig, key), sizeof(SessionConfig::key), 0, \
   nullptr}

// A member that no row covers is neither saved nor loaded, unless a special row handles it too.
// settings_terminate_texts walks the same table, so a new Text row is covered there as well.
constexpr SettingRow kSettings[] = {
    TEXT(HostName, ""),
    SPECIAL(Protocol, Protocol),  // with PortNumber
    INT(AddressFamily, 0),
    SPECIAL(CloseOnExit, ShiftedTriState),
    INT(WarnOnClose, 1),
    SPECIAL(PingInterval, Ping),  // with PingIntervalSecs
    INT(TCPNoDelay, 1),
    INT(TCPKeepalives, 0),
    INT(SecondaryLogin, 0),
    TEXT(SecondaryLoginScript, ""),
    TEXT(ProxyExcludeList, ""),
    SPECIAL(ProxyDNS, ShiftedTriState),
    INT(ProxyLocalhost, 0),
    SPECIAL(ProxyMethod, ProxyMethod),
    TEXT(ProxyHost, "proxy"),
    INT(ProxyPort, 80),
    TEXT(ProxyUsername, ""),
    SPECIAL(ProxyPassword, Password),
    TEXT(ProxyTelnetCommand, "connect %host %port\\n"),
    TEXT(RemoteCommand, ""),
    INT(NoPTY, 0),
    INT(Compression, 0),
    SPECIAL(KEX, KexIds),
    INT(RekeyTime, 60),
    TEXT(RekeyBytes, "1G"),
    INT(TryAgent, 1),
    INT(AgentFwd, 0),
    INT(ChangeUsername, 0),
    SPECIAL(Cipher, CipherIds),
    TEXT(PublicKeyFile, ""),
    INT(SshProt, 2),
    INT(SSH2DES, 0),
    INT(SshNoAuth, 0),
    INT(AuthTIS, 0),
    INT(AuthKI, 1),
    INT(SshNoShell, 0),
    TEXT(TerminalType, "xterm"),
    TEXT(TerminalSpeed, "38400,38400"),
    LIST(TerminalModes, kDefaultTerminalModes),
    LIST(Environment, ""),
    TEXT(UserName, ""),
    TEXT(LocalUserName, ""),
    INT(RFCEnviron, 0),
    INT(PassiveTelnet, 0),
    INT(SerialBaudRate, 9600),
    INT(SerialParity, 0),
    INT(SerialDataBits, 8),
    INT(SerialStopBits, 0),
    INT(SerialFlowControl, 0),
    INT(SerialUseWindowsLocations, 1),
    INT(SerialDialMode, 0),
    TEXT(SerialDialPrefix, ""),
    INT(SerialRedialAttempts, 3),
    INT(SerialRedialTimeout, 60),
    INT(SerialDialTimeout, 120),
    INT(SerialPrintDialingOutput, 1),
    TEXT(SerialModemCommandInit, "ATZ"),
    TEXT(SerialModemCommandDialTone, "ATDT"),
    TEXT(SerialModemCommandDialPulse, "ATDP"),
    TEXT(SerialModemCommandHangup, "ATH0"),
    TEXT(SerialModemCommandMode, "+++"),
    TEXT(SerialModemResponseOk, "OK"),
    TEXT(SerialModemResponseError, "ERROR"),
    TEXT(SerialModemResponseBusy, "BUSY"),
    TEXT(SerialModemResponseNoCarrier, "NO CARRIER"),
    TEXT(SerialModemResponseNoDialtone, "NO DIALTONE"),
    TEXT(SerialModemResponseConnect, "CONNECT"),
    INT(BackspaceIsDelete, 1),
    INT(RXVTHomeEnd, 0),
    INT(LinuxFunctionKeys, 0),
    INT(NoApplicationCursors, 0),
    INT(NoApplicationKeys, 0),
    INT(NoMouseReporting, 0),
    INT(NoRemoteResize, 0),
    INT(NoAltScreen, 0),
    INT(NoRemoteWinTitle, 0),
    INT(NoDBackspace, 0),
    INT(NoRemoteCharset, 0),
    SPECIAL(RemoteQTitleAction, QTitle),
    INT(ApplicationCursorKeys, 0),
    INT(ApplicationKeypad, 0),
    INT(NetHackKeypad, 0),
    INT(TelnetKey, 0),
    INT(TelnetRet, 1),
    INT(AltF4, 1),
    INT(AltSpace, 0),
    INT(AltOnly, 0),
    INT(LocalEcho, 2),  // tri-state stored as is
    INT(LocalEdit, 2),  // tri-state stored as is
    INT(AlwaysOnTop, 0),
    INT(WindowClosable, 1),
    INT(WindowMinimizable, 1),
    INT(WindowMaximizable, 1),
    INT(WindowHasSysMenu, 1),
    INT(FullScreenOnAltEnter, 0),
    INT(ScrollOnKey, 0),
    INT(ScrollOnDisp, 1),
    INT(EraseToScrollback, 1),
    INT(ComposeKey, 0),
    INT(CtrlAltKeys, 1),
    TEXT(WinTitle, ""),
    INT(ScrollbackLines, 200),
    INT(DECOriginMode, 0),
    INT(AutoWrapMode, 1),
    INT(LFImpliesCR, 0),
    INT(CurType, 0),
    INT(BlinkCur, 0),
    INT(Beep, 1),
    INT(BeepInd, 0),
    INT(BellOverload, 1),
    INT(BellOverloadN, 5),
    INT(BellOverloadT, 2000),
    INT(BellOverloadS, 5000),
    TEXT(BellWaveFile, ""),
    INT(ScrollBar, 1),
    INT(ScrollBarFullScreen, 0),
    INT(LockSize, 0),
    INT(BCE, 1),
    INT(BlinkText, 0),
    INT(WinNameAlways, 1),
    INT(TermWidth, 80),
    INT(TermHeight, 24),
    TEXT(WindowIcon, ""),
    FONT(Font, "Courier New"),
    INT(FontQuality, 0),
    TEXT(LogFileName, "halde.log"),
    INT(LogType, 0),
    INT(LogFileClash, -1),
    INT(LogFlush, 1),
    INT(SSHLogOmitPasswords, 1),
    INT(SSHLogOmitData, 0),
    INT(HideMousePtr, 0),
    INT(SunkenEdge, 0),
    INT(WindowBorder, 1),
    TEXT(Answerback, "Halde"),
    TEXT(Printer, ""),
    INT(DisableBottomButtons, 1),
    INT(DisableArabicShaping, 0),
    INT(DisableBidi, 0),
    INT(ANSIColour, 1),
    INT(Xterm256Colour, 1),
    INT(UseSystemColours, 0),
    INT(TryPalette, 0),
    INT(BoldAsColour, 1),
    INT(UnderlinedAsColour, 0),
    INT(SelectedAsColour, 0),
    SPECIAL(Colour, Colours),
    INT(MouseIsXterm, 0),
    INT(RectSelect, 0),
    INT(RawCNP, 0),
    INT(PasteRTF, 0),
    INT(MouseOverride, 1),
    SPECIAL(Wordness, Wordness),
    INT(FontVTMode, 4),
    TEXT(LineCodePage, ""),
    INT(CJKAmbigWide, 0),
    INT(UTF8Override, 1),
    INT(CapsLockCyr, 0),
    INT(X11Forward, 0),
    TEXT(X11Display, ""),
    INT(X11AuthType, 1),
    TEXT(X11AuthFile, ""),
    INT(LocalPortAcceptAll, 0),
    INT(RemotePortAcceptAll, 0),
    LIST(PortForwardings, ""),
    SPECIAL(BugIgnore1, Bug),
    SPECIAL(BugPlainPW1, Bug),
    SPECIAL(BugRSA1, Bug),
    SPECIAL(BugHMAC2, BugHmac),
    SPECIAL(BugDeriveKey2, Bug),
    SPECIAL(BugRSAPad2, Bug),
    SPECIAL(BugPKSessID2, Bug),
    SPECIAL(BugRekey2, Bug),
    INT(StampUtmp, 1),
    INT(LoginShell, 1),
    INT(ScrollbarOnLeft, 0),
    INT(ShadowBold, 0),
    FONT(BoldFont, nullptr),
    FONT(WideFont, nullptr),
    FONT(WideBoldFont, nullptr),
    INT(ShadowBoldOffset, 1),
    INT(TrueColour, 1),
    INT(NoRemoteCursorShape, 0),
    INT(NoBracketedPaste, 0),
    INT(NoFocusReporting, 0),
    INT(NoSyncOutput, 0),
};

#undef INT
#undef TEXT
#undef LIST
#undef FONT
#undef SPECIAL

// ---- algorithm-id lists -----------------------------------------------------

constexpr const char* kCipherNames[CIPHER_MAX] = {"WARN", "3des",    "blowfish", "aes",
                                                  "des",  "arcfour", "chacha20", "aesgcm"};
// Must hold each id exactly once: parse_ids copies it whole for an empty list, and otherwise uses
// it both to find where a new id goes and to fill in missing ones. An id left out here could not
// be added to a list that lacks it.
constexpr int kCipherTableOrder[CIPHER_MAX] = {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES,
                                               CIPHER_BLOWFISH, CIPHER_3DES,   CIPHER_WARN,
                                               CIPHER_ARCFOUR,  CIPHER_DES};
// Ids from here on were added after lists had been stored without them.
constexpr int kCipherFirstNew = CIPHER_CHACHA20;
constexpr const char* kKexNames[KEX_MAX] = {"WARN",          "dh-group1-sha1",
                                            "dh-group14-sha1", "dh-gex-sha1",
                                            "curve25519",    "dh-group16-sha512",
                                            "dh-group18-sha512", "ecdh",
                                            "mlkem768x25519",
                                            "sntrup761x25519"};
constexpr int kKexTableOrder[KEX_MAX] = {KEX_MLKEM768,
                                         KEX_SNTRUP761,
                                         KEX_CURVE25519, KEX_ECDH,      KEX_DHGEX,
                                         KEX_DHGROUP16,  KEX_DHGROUP18, KEX_DHGROUP14,
                                         KEX_DHGROUP1,   KEX_WARN};
// parse_ids compares ids with this by number, so an algorithm added later needs an id above the
// existing ones to count as new.
constexpr int kKexFirstNew = KEX_CURVE25519;

// Joins the names with commas in list order. An id outside 0..n-1 leaves an empty field, as in
// "aes,,des"; parse_ids matches no name to it and later puts the missing algorithm back.
void write_ids(StoreHandle* h, const char* key, const int* ids, int n,
               const char* const* names) {
  // Large enough for both tables: the ten KEX names have at most 17 characters each, so with nine
  // commas a list needs at most 179. The buffers in read_row must hold the same text.
  char buf[256];
  size_t len = 0;
  buf[0] = '\0';
  for (int i = 0; i < n; i++) {
    const char* name = ids[i] >= 0 && ids[i] < n ? names[ids[i]] : "";
    int w = std::snprintf(buf + len, sizeof buf - len, "%s%s", i ? "," : "", name);
    if (w < 0 || static_cast<size_t>(w) >= sizeof buf - len) break;
    len += static_cast<size_t>(w);
  }
  store_write_text(h, key, buf);
}

// Reads a stored id list: the names it holds in their order, then what it
// lacks. An id newer than the stored list (first_new and above) goes to its
// place in the default order: right after the nearest entry that precedes
// it there and is present, or first when none does, so that a list saved
// by an older version keeps its order and warning line and gains the new
// algorithms where a fresh one has them. Other missing ids (a damaged list)
// are appended in default order.
void parse_ids(const char* text, int* ids, int n, const char* const* names,
               const int* table_order, int first_new) {
  constexpr int kMaxIds = 32;
  if (n > kMaxIds) n = kMaxIds;
  bool taken[kMaxIds] = {};
  int count = 0;
  if (!*text) {  // nothing stored: the default order as it stands
    for (int i = 0; i < n; i++) ids[i] = table_order[i];
    return;
  }
  const char* p = text;
  while (*p && count < n) {
    const char* e = std::strchr(p, ',');
    size_t len = e ? static_cast<size_t>(e - p) : std::strlen(p);
    for (int id = 0; id < n; id++) {
      // Length and bytes must both match, so "aes" is not taken for "aesgcm". A name seen before
      // or not known matches nothing and is dropped, which keeps each id in the list once.
      if (!taken[id] && std::strlen(names[id]) == len && std::memcmp(names[id], p, len) == 0) {
        taken[id] = true;
        ids[count++] = id;
        break;
      }
    }
    if (!e) break;
    p = e + 1;
  }
  // Example for ciphers: the stored "aes,WARN,des" lacks chacha20 and aesgcm. chacha20 heads the
  // default order, so nothing precedes it and it goes first; aesgcm follows chacha20 there and is
  // put right after it. That gives chacha20, aesgcm, aes, WARN, des, and the last loop appends
  // blowfish, 3des and arcfour.
  for (int i = 0; i < n && count < n; i++) {
    int id = table_order[i];
    if (taken[id] || id < first_new) continue;
    int at = 0;  // first, unless an earlier default entry is present
    // Walks back from the new id to its nearest default neighbour in the list. A match sets at to
    // k + 1, which is at least 1, so 0 can mean both "none found yet" and "insert first".
    for (int j = i - 1; j >= 0 && at == 0; j--) {
      if (!taken[table_order[j]]) continue;
      for (int k = 0; k < count; k++)
        if (ids[k] == table_order[j]) at = k + 1;
    }
    for (int k = count; k > at; k--) ids[k] = ids[k - 1];
    ids[at] = id;
    count++;
    taken[id] = true;
  }
  // After this the list holds every id once, whatever the stored text was, so no slot of the
  // caller's array stays unset.
  for (int i = 0; i < n && count < n; i++) {
    int id = table_order[i];
    if (!taken[id]) {
      taken[id] = true;
      ids[count++] = id;
    }
  }
}

// ---- small readers ------------------------------------------------------------

int read_int(StoreHandle* h, const char* key, int def) {
  int v;
  return store_read_int(h, key, &v) ? v : def;
}

void read_text(StoreHandle* h, const char* key, char* buf, size_t size, const char* def) {
  if (!store_read_text(h, key, buf, size)) text_copy(buf, def, size);
}

// A tri-state as stored: values outside 0..2 (a damaged or foreign store)
// count as absent, so that every consumer sees one of the three states.
int read_stored_tristate(StoreHandle* h, const char* key, int def) {
  int v = read_int(h, key, def);
  return v >= 0 && v <= 2 ? v : def;
}

// Parses a decimal integer with optional sign and leading blanks; the value
// wraps like unsigned arithmetic (callers keep only the low bits). Returns
// the end, or null when there are no digits.
const char* parse_wrapping_int(const char* p, uint32_t* out) {
  while (*p == ' ' || *p == '\t') p++;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (*p < '0' || *p > '9') return nullptr;
  // Unsigned, since overflow of a signed value would be undefined; "-1" gives 4294967295, whose
  // low 8 bits are 255.
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  *out = neg ? 0u - v : v;
  return p;
}

bool parse_colour(const char* text, uint8_t rgb[3]) {
  uint32_t v[3];
  const char* p = text;
  for (int i = 0; i < 3; i++) {
    if (i && *p++ != ',') return false;
    p = parse_wrapping_int(p, &v[i]);
    if (!p) return false;
  }
  // Copied only once all three numbers are read, so a failure leaves rgb as it was. The cast keeps
  // the low 8 bits: 256 becomes 0 and 300 becomes 44.
  for (int i = 0; i < 3; i++) rgb[i] = static_cast<uint8_t>(v[i]);
  return true;
}

constexpr const char* kColourDefaults[34] = {
    "187,187,187", "255,255,255", "0,0,0",       "85,85,85",    "0,0,0",       "0,255,0",
    "0,0,0",       "85,85,85",    "187,0,0",     "255,85,85",   "0,187,0",     "85,255,85",
    "187,187,0",   "255,255,85",  "0,0,187",     "85,85,255",   "187,0,187",   "255,85,255",
    "0,187,187",   "85,255,255",  "187,187,187", "255,255,255", "187,187,187", "0,0,0",
    "0,0,0",       "187,0,0",     "0,187,0",     "187,187,0",   "0,0,187",     "187,0,187",
    "0,187,187",   "187,187,187", "0,0,0",       "187,187,187"};

constexpr const char* kWordness0 = "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0";
constexpr const char* kWordness32 = "0,1,2,1,1,1,1,1,1,1,1,1,1,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,1,1";
constexpr const char* kWordness64 = "1,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,2";
constexpr const char* kWordness96 = "1,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,1";
constexpr const char* kWordness128 = "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1";
constexpr const char* kWordness192 = "2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,2,2,2,2,2,2,2,2";
// Element i / 32 is the default for the key "Wordness" plus i, covering classes i to i + 31. Two
// strings serve twice: Wordness160 shares the one for 128, and Wordness224 the one for 192.
constexpr const char* kWordnessDefaults[8] = {kWordness0,   kWordness32,  kWordness64,
                                              kWordness96,  kWordness128, kWordness128,
                                              kWordness192, kWordness192};

// Fills all 32 classes whatever the text holds: a field without a number counts as 0, missing
// fields at the end become 0, and fields after the 32nd are ignored. "2,x,1" gives 2, 0, 1 and
// then zeros.
void parse_wordness(const char* text, short* classes) {
  const char* p = text;
  for (int j = 0; j < 32; j++) {
    uint32_t v = 0;
    if (p) {
      const char* e = parse_wrapping_int(p, &v);
      if (!e) v = 0;
      p = std::strchr(p, ',');
      if (p) p++;
    }
    classes[j] = static_cast<short>(v);
  }
}

// ---- generic member access ----------------------------------------------------

template <typename T>
T* member(SessionConfig& cfg, const SettingRow& r) {
  // No type check happens here: T must be the member's real type, so the row's kind has to fit the
  // member. A wrong kind could read or write across neighbouring members.
  return reinterpret_cast<T*>(reinterpret_cast<char*>(&cfg) + r.offset);
}
template <typename T>
const T* member(const SessionConfig& cfg, const SettingRow& r) {
  return reinterpret_cast<const T*>(reinterpret_cast<const char*>(&cfg) + r.offset);
}

void font_default(FontSpec* f, const char* face) {
  std::memset(f, 0, sizeof *f);
  if (face) {
    text_copy(f->name, face, sizeof f->name);
    f->height = 10;
  }
}

// A font is four keys, for example Font, FontIsBold, FontCharSet and FontHeight, and is taken only
// when all four are stored. Otherwise the whole default is used, so a stored name is never paired
// with a default height. -1 and INT_MIN mark an absent number; other negative heights are
// accepted.
void read_font(StoreHandle* h, const SettingRow& r, FontSpec* f) {
  char key[64];
  FontSpec got{};
  bool ok = store_read_text(h, r.key, got.name, sizeof got.name);
  std::snprintf(key, sizeof key, "%sIsBold", r.key);
  got.isbold = read_int(h, key, -1);
  std::snprintf(key, sizeof key, "%sCharSet", r.key);
  got.charset = read_int(h, key, -1);
  std::snprintf(key, sizeof key, "%sHeight", r.key);
  got.height = read_int(h, key, INT_MIN);
  if (!ok || got.isbold == -1 || got.charset == -1 || got.height == INT_MIN)
    font_default(f, r.text_default);
  else
    *f = got;
}

void write_font(StoreHandle* h, const SettingRow& r, const FontSpec& f) {
  char key[64];
  char name[sizeof f.name];
  text_copy(name, f.name, sizeof name);
  store_write_text(h, r.key, name);
  std::snprintf(key, sizeof key, "%sIsBold", r.key);
  store_write_int(h, key, f.isbold);
  std::snprintf(key, sizeof key, "%sCharSet", r.key);
  store_write_int(h, key, f.charset);
  std::snprintf(key, sizeof key, "%sHeight", r.key);
  store_write_int(h, key, f.height);
}

void read_row(StoreHandle* h, const SettingRow& r, SessionConfig& cfg) {
  switch (r.kind) {
    case SettingKind::Int:
      *member<int>(cfg, r) = read_int(h, r.key, r.int_default);
      break;
    case SettingKind::Text:
      read_text(h, r.key, member<char>(cfg, r), r.size, r.text_default);
      break;
    case SettingKind::Font:
      read_font(h, r, member<FontSpec>(cfg, r));
      break;
    case SettingKind::List: {
      // Room for every byte of the member to come escaped.
      size_t room = 2 * r.size;
      char* enc = static_cast<char*>(mem_alloc(room, 1));
      read_text(h, r.key, enc, room, r.text_default);
      settings_list_decode(enc, member<char>(cfg, r), r.size);
      mem_free(enc);
      break;
    }
    case SettingKind::Protocol: {
      // A missing key reads as "default". When protocol_names does not hold the name read, both
      // process-wide defaults stay in place and a stored PortNumber is not even looked at; with a
      // known name, the default port serves only when PortNumber is absent.
      char name[10];
      read_text(h, "Protocol", name, sizeof name, "default");
      cfg.Protocol = g_default_protocol;
      cfg.PortNumber = g_default_port;
      for (const auto& p : protocol_names) {
        if (std::strcmp(p.name, name) == 0) {
          cfg.Protocol = p.number;
          cfg.PortNumber = read_int(h, "PortNumber", g_default_port);
          break;
        }
      }
      break;
    }
    case SettingKind::Ping: {
      // Computed in long long because minutes times 60 can exceed an int; the sum is then clamped
      // to the int range. Stored 1 and 30 give 90.
      long long total = static_cast<long long>(read_int(h, "PingInterval", 0)) * 60 +
                        read_int(h, "PingIntervalSecs", 0);
      cfg.PingInterval = total > INT_MAX ? INT_MAX : total < INT_MIN ? INT_MIN : static_cast<int>(total);
      break;
    }
    // Stored 0, 1, 2 become 1, 2, 0 in memory, and an absent value counts as stored 1, so it
    // becomes 2. write_row turns this back.
    case SettingKind::ShiftedTriState:
      *member<int>(cfg, r) = (read_stored_tristate(h, r.key, 1) + 1) % 3;
      break;
    // Stored 0, 1, 2 become 2, 1, 0, so an absent key gives 2.
    case SettingKind::Bug:
      *member<int>(cfg, r) = 2 - read_stored_tristate(h, r.key, 0);
      break;
    case SettingKind::BugHmac: {
      int stored = read_stored_tristate(h, r.key, 0);
      int v = 2 - stored;
      // An absent BugHMAC2 and a stored 0 look the same here, so BuggyMAC can force the workaround
      // on in both cases; a stored 1 or 2 wins over it.
      if (stored == 0 && read_int(h, "BuggyMAC", 0) == 1) v = FORCE_ON;
      *member<int>(cfg, r) = v;
      break;
    }
    case SettingKind::ProxyMethod: {
      // -1 means that ProxyMethod is absent, and only then are the old keys read. An old type
      // without a case of its own, such as 2, is split by ProxySOCKSVersion: 5, also the default,
      // gives 2, and another version gives 1. With no old keys either, the result is 0.
      int m = read_int(h, "ProxyMethod", -1);
      if (m == -1) {
        switch (read_int(h, "ProxyType", 0)) {
          case 0: m = 0; break;
          case 1: m = 3; break;
          case 3: m = 4; break;
          case 4: m = 5; break;
          default: m = read_int(h, "ProxySOCKSVersion", 5) == 5 ? 2 : 1; break;
        }
      }
      cfg.ProxyMethod = m;
      break;
    }
    case SettingKind::QTitle: {
      int old = read_int(h, "NoRemoteQTitle", 1);
      cfg.RemoteQTitleAction = read_int(h, "RemoteQTitleAction", old ? 1 : 2);
      break;
    }
    case SettingKind::Password: {
      // The protected form is longer than the password itself.
      char stored[2048];
      // Set up before the read so that leaving this case wipes the buffer; a value without the
      // marker is the password itself in plain text.
      WipeOnExit wipe(stored, sizeof stored);
      // Covers the absent key, when unprotect_text is not called. When it is called and fails, it
      // leaves the member empty itself, so its result is not needed.
      cfg.ProxyPassword[0] = '\0';
      if (store_read_text(h, r.key, stored, sizeof stored))
        unprotect_text(stored, cfg.ProxyPassword, sizeof cfg.ProxyPassword);
      break;
    }
    case SettingKind::KexIds: {
      // A server whose group exchange is broken: group exchange last.
      const char* def = read_int(h, "BugDHGEx2", 0) == 2
                            ? "mlkem768x25519,sntrup761x25519,curve25519,ecdh,dh-group16-sha512,dh-group18-sha512,dh-group14-sha1,"
                              "dh-group1-sha1,WARN,dh-gex-sha1"
                            : "";
      // The reordered default applies only when no KEX key is stored. It names all ten ids, so
      // parse_ids adds nothing to it; the empty default makes parse_ids use kKexTableOrder.
      char text[256];
      read_text(h, r.key, text, sizeof text, def);
      parse_ids(text, cfg.KEX, KEX_MAX, kKexNames, kKexTableOrder, kKexFirstNew);
      break;
    }
    case SettingKind::CipherIds: {
      char text[256];
      read_text(h, r.key, text, sizeof text, "");
      parse_ids(text, cfg.Cipher, CIPHER_MAX, kCipherNames, kCipherTableOrder, kCipherFirstNew);
      break;
    }
    case SettingKind::Colours:
      for (int i = 0; i < 34; i++) {
        char key[16], text[30];
        std::snprintf(key, sizeof key, "Colour%d", i);
        read_text(h, key, text, sizeof text, kColourDefaults[i]);
        parse_colour(text, cfg.Colour[i]);
      }
      break;
    case SettingKind::Wordness:
      for (int i = 0; i < 256; i += 32) {
        char key[16], text[256];
        std::snprintf(key, sizeof key, "Wordness%d", i);
        read_text(h, key, text, sizeof text, kWordnessDefaults[i / 32]);
        parse_wordness(text, &cfg.Wordness[i]);
      }
      break;
  }
}

// Writes a text member, also when a damaged record lacks its terminator.
void write_member_text(StoreHandle* h, const char* key, const char* text, size_t size) {
  if (std::memchr(text, 0, size)) {
    store_write_text(h, key, text);
    return;
  }
  char* copy = static_cast<char*>(mem_alloc(size, 1));
  text_copy(copy, text, size);
  store_write_text(h, key, copy);
  mem_free(copy);
}

void write_row(StoreHandle* h, const SettingRow& r, const SessionConfig& cfg) {
  switch (r.kind) {
    case SettingKind::Int:
      store_write_int(h, r.key, *member<int>(cfg, r));
      break;
    case SettingKind::Text:
      write_member_text(h, r.key, member<char>(cfg, r), r.size);
      break;
    case SettingKind::Font:
      write_font(h, r, *member<FontSpec>(cfg, r));
      break;
    case SettingKind::List: {
      char* enc = settings_list_encode(member<char>(cfg, r), r.size);
      store_write_text(h, r.key, enc);
      mem_free(enc);
      break;
    }
    case SettingKind::Protocol: {
      const char* name = "raw";
      for (const auto& p : protocol_names) {
        if (p.number == cfg.Protocol) {
          name = p.name;
          break;
        }
      }
      store_write_text(h, "Protocol", name);
      store_write_int(h, "PortNumber", cfg.PortNumber);
      break;
    }
    case SettingKind::Ping: {
      int v = cfg.PingInterval;
      // Division truncates towards zero, so both parts carry the sign and add up again on reading:
      // -90 is stored as -1 and -30.
      store_write_int(h, "PingInterval", v / 60);
      store_write_int(h, "PingIntervalSecs", v % 60);
      break;
    }
    case SettingKind::ShiftedTriState: {
      int v = *member<int>(cfg, r);
      // Undoes the rotation in read_row: 1, 2, 0 are stored as 0, 1, 2. Adding 3 keeps the sum
      // positive for a negative value, whose remainder can be as low as -2; -1 is stored as 1.
      store_write_int(h, r.key, ((v % 3) + 3 + 2) % 3);
      break;
    }
    case SettingKind::Bug:
    case SettingKind::BugHmac: {
      int v = *member<int>(cfg, r);
      // Two minus the value is its own inverse, so this matches read_row. A value outside 0..2 is
      // stored as 0, which reads back as 2.
      store_write_int(h, r.key, v >= 0 && v <= 2 ? 2 - v : 0);
      break;
    }
    case SettingKind::ProxyMethod:
      store_write_int(h, "ProxyMethod", cfg.ProxyMethod);
      break;
    case SettingKind::QTitle:
      store_write_int(h, "RemoteQTitleAction", cfg.RemoteQTitleAction);
      break;
    case SettingKind::Password: {
      char plain[sizeof cfg.ProxyPassword];
      WipeOnExit wipe(plain, sizeof plain);
      text_copy(plain, cfg.ProxyPassword, sizeof plain);
      char* stored = protect_text(plain);
      // protect_text returns an empty text when protection fails, so the save then replaces an
      // older stored password with an empty one.
      store_write_text(h, r.key, stored);
      mem_free(stored);
      break;
    }
    case SettingKind::KexIds:
      write_ids(h, r.key, cfg.KEX, KEX_MAX, kKexNames);
      break;
    case SettingKind::CipherIds:
      write_ids(h, r.key, cfg.Cipher, CIPHER_MAX, kCipherNames);
      break;
    case SettingKind::Colours:
      for (int i = 0; i < 34; i++) {
        char key[16], text[16];
        std::snprintf(key, sizeof key, "Colour%d", i);
        std::snprintf(text, sizeof text, "%d,%d,%d", cfg.Colour[i][0], cfg.Colour[i][1],
                      cfg.Colour[i][2]);
        store_write_text(h, key, text);
      }
      break;
    case SettingKind::Wordness:
      for (int i = 0; i < 256; i += 32) {
        // Large enough for any values, which matters because len adds what snprintf wanted to
        // write: 32 shorts of up to 6 characters and 31 commas make 223.
        char key[16], text[256];
        size_t len = 0;
        std::snprintf(key, sizeof key, "Wordness%d", i);
        for (int j = 0; j < 32; j++)
          len += static_cast<size_t>(std::snprintf(text + len, sizeof text - len, "%s%d",
                                                   j ? "," : "", cfg.Wordness[i + j]));
        store_write_text(h, key, text);
      }
      break;
  }
}

}  // namespace

std::span<const SettingRow> settings_table() { return kSettings; }

// ---- lists --------------------------------------------------------------------

char* settings_list_encode(const char* list, size_t size) {
  // Worst case every byte doubles, plus a comma after an entry that a
  // damaged member left unterminated, plus the NUL.
  char* out = static_cast<char*>(mem_alloc(2 * size + 2, 1));
  // A tab becomes a bare "=", so a real "=" has to be escaped for settings_list_decode to tell
  // them apart: the entry A, tab, b=c is written as "A=b\=c,".
  size_t n = 0;
  size_t i = 0;
  while (i < size && list[i]) {
    while (i < size && list[i]) {
      char c = list[i++];
      if (c == ',' || c == '=' || c == '\\') {
        out[n++] = '\\';
        out[n++] = c;
      } else {
        out[n++] = c == '\t' ? '=' : c;
      }
    }
    out[n++] = ',';
    // An empty entry, that is a second NUL in a row, stops the outer loop. After an unterminated
    // last entry i passes size, which stops it too.
    i++;  // the entry's terminator
  }
  out[n] = '\0';
  return out;
}

void settings_list_decode(const char* text, char* list, size_t size) {
  if (size < 1) return;
  if (size < 2) {
    list[0] = '\0';
    return;
  }
  size_t used = 0;  // bytes of kept entries, terminators included
  const char* p = text;
  char* entry = static_cast<char*>(mem_alloc(std::strlen(text) + 1, 1));
  while (*p) {
    size_t len = 0;
    bool end = false;
    while (*p && *p != ',') {
      char c = *p++;
      // The byte after a backslash is taken as it stands, so "\," does not end the entry and "\="
      // does not become a tab. A lone backslash at the very end is dropped, and what came before
      // it still counts as an entry.
      if (c == '\\') {
        if (!*p) {
          end = true;
          break;
        }
        entry[len++] = *p++;
      } else {
        entry[len++] = c == '=' ? '\t' : c;
      }
    }
    if (*p == ',') p++;
    // Keep the entry only when it, its terminator and the end entry fit. An
    // empty entry would end the list early and hide the entries after it.
    if (len && used + len + 2 <= size) {
      // With size 8 and nothing used, an entry of 6 bytes plus two NULs just fits, while one of 7
      // does not. An entry that is too long is skipped alone, and a shorter one after it can still
      // go in.
      std::memcpy(list + used, entry, len);
      list[used + len] = '\0';
      used += len + 1;
    }
    if (end) break;
  }
  mem_free(entry);
  // Second NUL after the last entry's own, or the only one in an empty list. The fit test keeps
  // used below size.
  list[used] = '\0';
}

// ---- defaults and the whole record ------------------------------------------

void settings_set_default_protocol(int protocol) { g_default_protocol = protocol; }
void settings_set_default_port(int port) { g_default_port = port; }
int settings_default_protocol() { return g_default_protocol; }
int settings_default_port() { return g_default_port; }

void settings_write(StoreHandle* h, const SessionConfig& cfg) {
  store_write_int(h, "Present", 1);
  for (const auto& r : kSettings) write_row(h, r, cfg);
}

// Resets members that are never stored, then lets the rows fill the rest. The two command pointers
// are overwritten, not freed, so texts that cfg owns must be released before this call. root is
// left as it is.
void settings_read(StoreHandle* h, SessionConfig& cfg) {
  cfg.CommandIsSubsystem = 0;
  cfg.CommandText = nullptr;
  cfg.FallbackCommandText = nullptr;
  cfg.DirectHost[0] = '\0';
  for (const auto& r : kSettings) read_row(h, r, cfg);
}

void settings_defaults(SessionConfig& cfg) {
  // Clearing the record would also lose root, which settings_load and settings_save need to open
  // the store.
  SessionRoot root = cfg.root;
  cfg = SessionConfig{};
  cfg.root = root;
  settings_read(nullptr, cfg);
}

// Null and empty both select the same default session, so saving without a name changes what
// loading without a name returns under that root.
static const char* session_or_default(const char* name) {
  return name && *name ? name : "Default Settings";
}

void settings_save(const char* name, const SessionConfig& cfg) {
  StoreHandle* h = store_open_write(cfg.root, session_or_default(name));
  settings_write(h, cfg);
  store_close(h);
}

void settings_load(const char* name, SessionConfig& cfg) {
  StoreHandle* h = store_open_read(cfg.root, session_or_default(name));
  settings_read(h, cfg);
  store_close(h);
}

// The pointers in a record copied from elsewhere do not belong to this copy, so they are dropped
// without being freed, and root is replaced by the caller's.
void settings_adopt_foreign_copy(SessionConfig& cfg, const SessionRoot& root) {
  cfg.root = root;
  cfg.CommandText = nullptr;
  cfg.FallbackCommandText = nullptr;
}

// Forces a NUL into the last byte of each text member, so that string functions stop inside it.
// Shorter texts are unchanged; one that fills its member loses its last character.
void settings_terminate_texts(SessionConfig& cfg) {
  for (const SettingRow& r : kSettings) {
    switch (r.kind) {
      case SettingKind::Text:
      case SettingKind::Password:
        member<char>(cfg, r)[r.size - 1] = '\0';
        break;
      case SettingKind::List: {
        char* list = member<char>(cfg, r);
        // A list ends with two NULs, one for the last entry and one for the list, so both last
        // bytes are set.
        list[r.size - 2] = list[r.size - 1] = '\0';
        break;
      }
      case SettingKind::Font: {
        FontSpec* font = member<FontSpec>(cfg, r);
        font->name[sizeof font->name - 1] = '\0';
        break;
      }
      default:
        break;
    }
  }
  // The one text member that is never stored.
  cfg.DirectHost[sizeof cfg.DirectHost - 1] = '\0';
}

// A serial session is addressed by its port number, so HostName is ignored and PortNumber must not
// be 0. Other protocols need a host name; their port is not checked.
bool settings_launchable(const SessionConfig& cfg) {
  if (cfg.Protocol == PROT_SERIAL) return cfg.PortNumber != 0;
  return cfg.HostName[0] != '\0';
}

const char* settings_target_name(const SessionConfig& cfg) {
  // Shared by all calls: the next call overwrites the returned text, so copy it to keep it, and do
  // not call this from two threads at once. For a serial session with port 3 it reads "COM3".
  static char buf[2048];
  if (cfg.Protocol == PROT_SERIAL)
    std::snprintf(buf, sizeof buf, "COM%d", cfg.PortNumber);
  else
    text_copy(buf, cfg.HostName, sizeof cfg.HostName < sizeof buf ? sizeof cfg.HostName : sizeof buf);
  return buf;
}

// Null for an id out of range, so callers must test the result before using it as text.
const char* cipher_id_name(int id) {
  return id >= 0 && id < CIPHER_MAX ? kCipherNames[id] : nullptr;
}
const char* kex_id_name(int id) { return id >= 0 && id < KEX_MAX ? kKexNames[id] : nullptr; }
