// The session settings record and the whole-record load and save.
//
// SessionConfig is one flat record holding every setting of a session. Each
// member is named by its store key (cfg.PingInterval is the `PingInterval`
// setting); texts are char arrays of their documented width, booleans and
// tri-states are ints. The record is copied whole: by the settings dialog, by
// each back end, and between processes for "Duplicate Session", so it must
// stay free of owning pointers. Every copy wipes the proxy password it holds
// when it is destroyed.
//
// settings_load / settings_save move the record to and from the settings
// store (config/store.h) through one table of keys in settings.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "util/secure.h"

// Where saved sessions live for this process (filled from the command line
// and the environment at start-up; never saved or loaded).
//   kind 0  Software\Oxtenbridge\Halde\Sessions in the current user's hive
//   kind 1  "registry://" a key path under the current user's hive
//   kind 3  "file://" a directory (recognised, not supported)
//   kind 4, 5, 6  "http://", "ftp://", "https://" (recognised, not supported)
// `path` is shared text owned by the start-up code, not by the record: copies
// of a SessionConfig share it, and it is meaningless in another process.
// `read_only` only tells the settings dialog to disable saving and deleting;
// the store does not check it.
struct SessionRoot {
  int kind;
  char* path;  // shared, not owned; null or the text after the prefix
  int read_only;
};

enum SessionRootKind : int {
  SR_DEFAULT = 0,
  SR_REGISTRY = 1,
  SR_FILE = 3,
  SR_HTTP = 4,
  SR_FTP = 5,
  SR_HTTPS = 6,
};

// A terminal font: face, bold flag, height in points, character-set code.
struct FontSpec {
  char name[64];
  int isbold;
  int height;
  int charset;
};

// Cipher identifiers of the `Cipher` preference list.
enum CipherId : int {
  CIPHER_WARN = 0,  // everything below this marker needs the user's consent
  CIPHER_3DES = 1,
  CIPHER_BLOWFISH = 2,
  CIPHER_AES = 3,
  CIPHER_DES = 4,
  CIPHER_ARCFOUR = 5,
  CIPHER_CHACHA20 = 6,  // chacha20-poly1305@openssh.com
  CIPHER_AESGCM = 7,    // aes256-gcm@openssh.com, aes128-gcm@openssh.com
  CIPHER_MAX = 8,
};

// Key-exchange identifiers of the `KEX` preference list.
enum KexId : int {
  KEX_WARN = 0,
  KEX_DHGROUP1 = 1,
  KEX_DHGROUP14 = 2,
  KEX_DHGEX = 3,
  KEX_CURVE25519 = 4,  // curve25519-sha256 (and its @libssh.org name)
  KEX_DHGROUP16 = 5,   // diffie-hellman-group16-sha512
  KEX_DHGROUP18 = 6,   // diffie-hellman-group18-sha512
  KEX_ECDH = 7,        // ecdh-sha2-nistp256/384/521
  KEX_MLKEM768 = 8,    // mlkem768x25519-sha256
  KEX_SNTRUP761 = 9,   // sntrup761x25519-sha512@openssh.com
  KEX_MAX = 10,
};

// Tri-state values (`LocalEcho`, `LocalEdit`, `CloseOnExit`, `ProxyDNS`, the
// `Bug*` workarounds) as held in memory.
enum TriStateValue : int { FORCE_ON = 0, FORCE_OFF = 1, AUTO = 2 };

inline constexpr int kFilenameSize = 260;

// The record, in the documented member order. Members marked "no key" are
// never stored.
struct SessionConfig {
  // The session root (no key). Named `root` because a member may not reuse
  // the name of its own type.
  SessionRoot root;
  char HostName[512];
  int PortNumber;
  int Protocol;
  int AddressFamily;
  int CloseOnExit;
  int WarnOnClose;
  int PingInterval;
  int TCPNoDelay;
  int TCPKeepalives;
  int SecondaryLogin;
  char SecondaryLoginScript[512];
  char ProxyExcludeList[512];
  int ProxyDNS;
  int ProxyLocalhost;
  int ProxyMethod;
  char ProxyHost[512];
  int ProxyPort;
  char ProxyUsername[128];
  char ProxyPassword[128];
  char ProxyTelnetCommand[512];
  char RemoteCommand[512];
  char* CommandText;  // not owned (the -m file text), or null
  char* FallbackCommandText;  // not owned, or null
  int NoPTY;
  int Compression;
  int KEX[KEX_MAX];  // KEX_* ids, most preferred first
  int RekeyTime;
  char RekeyBytes[16];
  int TryAgent;
  int AgentFwd;
  int ChangeUsername;
  int Cipher[CIPHER_MAX];  // CIPHER_* ids, most preferred first
  char PublicKeyFile[kFilenameSize];
  int SshProt;
  int SSH2DES;
  int SshNoAuth;
  int AuthTIS;
  int AuthKI;
  int CommandIsSubsystem;
  int FallbackIsSubsystem;
  int SshNoShell;
  char DirectHost[512];
  int DirectPort;
  char TerminalType[32];
  char TerminalSpeed[32];
  char TerminalModes[768];
  char Environment[1024];
  char UserName[100];
  char LocalUserName[100];
  int RFCEnviron;
  int PassiveTelnet;
  int SerialBaudRate;
  int SerialParity;
  int SerialDataBits;
  int SerialStopBits;
  int SerialFlowControl;
  int SerialUseWindowsLocations;
  int SerialDialMode;
  char SerialDialPrefix[10];
  int SerialRedialAttempts;
  int SerialRedialTimeout;
  int SerialDialTimeout;
  int SerialPrintDialingOutput;
  char SerialModemCommandInit[20];
  char SerialModemCommandDialTone[20];
  char SerialModemCommandDialPulse[20];
  char SerialModemCommandHangup[20];
  char SerialModemCommandMode[20];
  char SerialModemResponseOk[20];
  char SerialModemResponseError[20];
  char SerialModemResponseBusy[20];
  char SerialModemResponseNoCarrier[20];
  char SerialModemResponseNoDialtone[20];
  char SerialModemResponseConnect[20];
  int BackspaceIsDelete;
  int RXVTHomeEnd;
  int LinuxFunctionKeys;
  int NoApplicationCursors;
  int NoApplicationKeys;
  int NoMouseReporting;
  int NoRemoteResize;
  int NoAltScreen;
  int NoRemoteWinTitle;
  int NoDBackspace;
  int NoRemoteCharset;
  int RemoteQTitleAction;
  int ApplicationCursorKeys;
  int ApplicationKeypad;
  int NetHackKeypad;
  int TelnetKey;
  int TelnetRet;
  int AltF4;
  int AltSpace;
  int AltOnly;
  int LocalEcho;
  int LocalEdit;
  int AlwaysOnTop;
  int WindowClosable;
  int WindowMinimizable;
  int WindowMaximizable;
  int WindowHasSysMenu;
  int FullScreenOnAltEnter;
  int ScrollOnKey;
  int ScrollOnDisp;
  int EraseToScrollback;
  int ComposeKey;
  int CtrlAltKeys;
  char WinTitle[256];
  int ScrollbackLines;
  int DECOriginMode;
  int AutoWrapMode;
  int LFImpliesCR;
  int CurType;
  int BlinkCur;
  int Beep;
  int BeepInd;
  int BellOverload;
  int BellOverloadN;
  int BellOverloadT;
  int BellOverloadS;
  char BellWaveFile[kFilenameSize];
  int ScrollBar;
  int ScrollBarFullScreen;
  int LockSize;
  int BCE;
  int BlinkText;
  int WinNameAlways;
  int TermWidth;
  int TermHeight;
  char WindowIcon[256];
  FontSpec Font;
  int FontQuality;
  char LogFileName[kFilenameSize];
  int LogType;
  int LogFileClash;
  int LogFlush;
  int SSHLogOmitPasswords;
  int SSHLogOmitData;
  int HideMousePtr;
  int SunkenEdge;
  int WindowBorder;
  char Answerback[256];
  char Printer[128];
  int DisableBottomButtons;
  int DisableArabicShaping;
  int DisableBidi;
  int ANSIColour;
  int Xterm256Colour;
  int UseSystemColours;
  int TryPalette;
  int BoldAsColour;
  int UnderlinedAsColour;
  int SelectedAsColour;
  uint8_t Colour[34][3];
  int MouseIsXterm;
  int RectSelect;
  int RawCNP;
  int PasteRTF;
  int MouseOverride;
  short Wordness[256];
  int FontVTMode;
  char LineCodePage[128];
  int CJKAmbigWide;
  int UTF8Override;
  int CapsLockCyr;
  int X11Forward;
  char X11Display[128];
  int X11AuthType;
  char X11AuthFile[kFilenameSize];  // the local display's X authority
  int LocalPortAcceptAll;
  int RemotePortAcceptAll;
  char PortForwardings[1024];
  int BugIgnore1;
  int BugPlainPW1;
  int BugRSA1;
  int BugHMAC2;
  int BugDeriveKey2;
  int BugRSAPad2;
  int BugPKSessID2;
  int BugRekey2;
  int StampUtmp;
  int LoginShell;
  int ScrollbarOnLeft;
  int ShadowBold;
  FontSpec BoldFont;
  FontSpec WideFont;
  FontSpec WideBoldFont;
  int ShadowBoldOffset;
  int TrueColour;
  int NoRemoteCursorShape;
  int NoBracketedPaste;
  int NoFocusReporting;
  int NoSyncOutput;

  // The proxy password is the record's one secret: every copy wipes its own
  // when it is destroyed. Copying is still a plain copy of the members.
  ~SessionConfig() { secure_wipe(ProxyPassword, sizeof ProxyPassword); }
};

static_assert(std::is_standard_layout_v<SessionConfig> &&
                  std::is_trivially_copy_assignable_v<SessionConfig>,
              "SessionConfig is copied whole, also between processes");

struct StoreHandle;

// Process-wide defaults for sessions that name no known protocol: at
// start-up protocol 4 (ssh) and port 22; the protocol options of the command
// line change them.
void settings_set_default_protocol(int protocol);
void settings_set_default_port(int port);
int settings_default_protocol();
int settings_default_port();

// Saves the record as the session `name` (null or empty: "Default Settings").
// Reports nothing: when the session cannot be opened the writes are lost.
void settings_save(const char* name, const SessionConfig& cfg);
// Loads the session `name` (null or empty: "Default Settings") into cfg,
// using cfg.root to find the store. Never fails: whatever is missing takes
// its built-in default. cfg.root is kept.
void settings_load(const char* name, SessionConfig& cfg);
// Writes "Present" = 1 and every keyed member to an open store handle (a
// null handle loses the writes).
void settings_write(StoreHandle* h, const SessionConfig& cfg);
// Reads every keyed member from h (null: all defaults). Resets the no-key
// members CommandIsSubsystem, CommandText, FallbackCommandText, DirectHost.
void settings_read(StoreHandle* h, SessionConfig& cfg);
// Fills every member with its built-in default (as settings_read(nullptr)),
// keeping cfg.root.
void settings_defaults(SessionConfig& cfg);

// Makes a record copied byte for byte from another process (the duplicate
// session block) safe to use here: its pointers (the root's path and the
// command texts) point into the other process, so the root becomes this
// process's own `root` and the command texts none.
void settings_adopt_foreign_copy(SessionConfig& cfg, const SessionRoot& root);

// Terminates every text member of a record that came from outside (the
// duplicate-session image): the last byte of each text, and the last two of
// each list, so that its empty end entry is there.
void settings_terminate_texts(SessionConfig& cfg);

// True when the record names a target: a COM port number for serial, a
// host name for every other protocol.
bool settings_launchable(const SessionConfig& cfg);
// HostName, or "COM<n>" for serial. The text lives in a static buffer that
// the next call overwrites.
const char* settings_target_name(const SessionConfig& cfg);

// Names of the algorithm identifiers, as stored ("WARN", "aes", ...).
const char* cipher_id_name(int id);
const char* kex_id_name(int id);
