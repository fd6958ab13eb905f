// The SSH panels: protocol and encryption, key exchange, authentication,
// the remote terminal, X11 and port forwarding, and server-bug workarounds.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/dialog/panels_internal.h"
#include "util/texts.h"

namespace panels {
namespace {

// ---- algorithm preference lists -----------------------------------------------

struct AlgorithmList {
  // Byte offset of the id array inside SessionConfig. cfg_member<int> turns it into a pointer for
  // whichever config the handler is given, so one constant descriptor works with every config.
  intptr_t member;  // int[count] of ids
  // Both the length of the id array and the upper bound for an id: valid ids run from 0 to count -
  // 1.
  int count;
  const char* const* names;  // by id
};

// Indexed by cipher id, so the order has to follow the id values. A new id needs its name at the
// matching position: the array size is fixed by CIPHER_MAX, and a name left out at the end would
// silently become a null pointer. Entry 0, the warning line, is an id like the others and takes
// its place in the stored order.
constexpr const char* kCipherDisplay[CIPHER_MAX] = {
    "-- warn below here --", "3DES", "Blowfish", "AES (SSH-2 only)", "DES", "Arcfour (SSH-2 only)",
    "ChaCha20 (SSH-2 only)", "AES-GCM (SSH-2 only)"};
// Indexed by key exchange id under the same rule as kCipherDisplay; the warning line again has id
// 0.
constexpr const char* kKexDisplay[KEX_MAX] = {"-- warn below here --", "Diffie-Hellman group 1",
                                              "Diffie-Hellman group 14",
                                              "Diffie-Hellman group exchange",
                                              "ECDH: Curve25519",
                                              "Diffie-Hellman group 16",
                                              "Diffie-Hellman group 18",
                                              "ECDH: NIST P-256, P-384, P-521",
                                              "ML-KEM-768/Curve25519 hybrid",
                                              "sntrup761 with X25519"};
// These two descriptors are passed as control context and are the only difference between the
// cipher list and the key exchange list.
constexpr AlgorithmList kCiphers{offsetof(SessionConfig, Cipher), CIPHER_MAX, kCipherDisplay};
constexpr AlgorithmList kKexes{offsetof(SessionConfig, KEX), KEX_MAX, kKexDisplay};

// Serves both preference lists; the AlgorithmList in the context says which array to show or
// store. A refresh copies the config into the list box, and a change copies the box back only once
// the whole order has been checked.
void algorithm_list_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* al = static_cast<const AlgorithmList*>(ctrl->context.p);
  int* ids = cfg_member<int>(cfg, al->member);
  if (event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // An id outside the range is skipped, because it would index past the end of the names table.
    for (int i = 0; i < al->count; i++)
      if (ids[i] >= 0 && ids[i] < al->count) dlg->list_add_with_id(ctrl, al->names[ids[i]], ids[i]);
    dlg->update_done(ctrl);
  } else if (event == EVENT_VALCHANGE) {
    // Store only a whole permutation: a renderer caught mid-drag (with its
    // temporary blank entry) must not leave a list with holes.
    if (dlg->list_count(ctrl) != al->count) return;
    // The arrays below need a size known at compile time while al->count is a run-time value, so
    // they take the larger of the two enum limits. A third list with more ids would have to be
    // included here, or its changes would be dropped by the next test.
    constexpr int kMost = int(KEX_MAX) > int(CIPHER_MAX) ? int(KEX_MAX) : int(CIPHER_MAX);
    if (al->count > kMost) return;
    int order[kMost];
    bool seen[kMost] = {};
    // With exactly count rows, each id in range and none seen twice, every id must occur once. For
    // a count of 3, the rows 2, 0, 2 stop at the third row because seen[2] is already set.
    for (int i = 0; i < al->count; i++) {
      int id = dlg->list_id(ctrl, i);
      if (id < 0 || id >= al->count || seen[id]) return;
      seen[id] = true;
      order[i] = id;
    }
    // Reached only when the whole loop has passed, so any early return leaves the stored order as
    // it was.
    std::memcpy(ids, order, sizeof(int) * static_cast<size_t>(al->count));
  }
}

// ---- rekey data limit ------------------------------------------------------------

// A byte count: decimal digits, optional blanks, an optional K, M or G,
// within 32 bits.
bool valid_size(const char* text) {
  const char* p = text;
  while (*p == ' ') p++;
  // At least one digit is required, which refuses an empty text, a sign, or a bare suffix such as
  // "K".
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    // Testing after each digit keeps v small, so a very long run of digits cannot wrap around 64
    // bits and come out looking valid.
    if (v > UINT32_MAX) return false;
  }
  while (*p == ' ') p++;
  // Suffixes are powers of 1024: "3G" gives 3 * 1073741824 = 3221225472, which fits in 32 bits,
  // while "5G" gives 5368709120 and is refused.
  uint64_t mult = 1;
  if (*p == 'k' || *p == 'K') mult = 1024, p++;
  else if (*p == 'm' || *p == 'M') mult = 1024 * 1024, p++;
  else if (*p == 'g' || *p == 'G') mult = 1024 * 1024 * 1024, p++;
  while (*p == ' ') p++;
  // Anything left after the suffix, as in "1GB", fails here. The product cannot overflow 64 bits,
  // since v is below 2^32 and mult is at most 2^30.
  return !*p && v * mult <= UINT32_MAX;
}

// Checks the text at each change. While the text is bad the note stays up and cfg->RekeyBytes
// keeps the last accepted value.
void rekey_bytes_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_REFRESH) {
    dlg->edit_set(ctrl, cfg->RekeyBytes);
    // The refresh has just replaced what the user typed, so a complaint about the earlier text no
    // longer applies.
    box_note_bad_input(ctrl, nullptr);
  } else if (event == EVENT_VALCHANGE) {
    // One byte larger than the config field, so that text too long for the field can be noticed by
    // its length instead of being cut to fit and accepted.
    char buf[sizeof cfg->RekeyBytes + 1];
    dlg->edit_get(ctrl, buf, sizeof buf);
    if (std::strlen(buf) >= sizeof cfg->RekeyBytes || !valid_size(buf)) {
      box_note_bad_input(ctrl,
                         "\"Max data before rekey\" must be a number of bytes, optionally "
                         "followed by K, M or G (such as 1G), of at most 4G.");
      return;
    }
    // The text is stored as typed, suffix included, so the next refresh shows "1G" and not the
    // expanded number.
    text_copy(cfg->RekeyBytes, buf, sizeof cfg->RekeyBytes);
    box_note_bad_input(ctrl, nullptr);
  }
}

// ---- terminal modes ---------------------------------------------------------------

constexpr const char* kTtyModes[] = {
    "INTR",    "QUIT",   "ERASE",  "KILL",   "EOF",    "EOL",     "EOL2",   "START",  "STOP",
    "SUSP",    "DSUSP",  "REPRINT", "WERASE", "LNEXT",  "FLUSH",   "SWTCH",  "STATUS", "DISCARD",
    "IGNPAR",  "PARMRK", "INPCK",  "ISTRIP", "INLCR",  "IGNCR",   "ICRNL",  "IUCLC",  "IXON",
    "IXANY",   "IXOFF",  "IMAXBEL", "ISIG",  "ICANON", "XCASE",   "ECHO",   "ECHOE",  "ECHOK",
    "ECHONL",  "NOFLSH", "TOSTOP", "IEXTEN", "ECHOCTL", "ECHOKE", "PENDIN", "OPOST",  "OLCUC",
    "ONLCR",   "OCRNL",  "ONOCR",  "ONLRET", "CS7",    "CS8",     "PARENB", "PARODD"};
// tty_handler uses 53 as a literal bound for this table, in both its add and its remove branch. If
// the table changes size, this assertion fails and those bounds must change with it.
static_assert(sizeof kTtyModes / sizeof kTtyModes[0] == 53);

// Shared by all the controls of the terminal modes group. Each has this struct as its context, and
// tty_handler compares the control it is given with these pointers to learn which one fired.
struct TtyData {
  Control* remove = nullptr;
  Control* list = nullptr;
  Control* mode = nullptr;
  Control* add = nullptr;
  Control* kind = nullptr;   // "Auto" / "This:"
  Control* value = nullptr;
};

// The index of the entry for mode `name` (the text before its tab), or -1.
int find_mode(const char* list, size_t size, const char* name, size_t len) {
  // The tab test demands a whole-name match: a search for "EOL" passes strncmp on the entry for
  // "EOL2" but then finds '2' where the tab should be. Reading e[len] stays within the string,
  // since a match of len characters means the terminator comes no earlier than that.
  for (int i = 0; const char* e = list_entry(list, size, i); i++)
    if (std::strncmp(e, name, len) == 0 && e[len] == '\t') return i;
  return -1;
}

// An entry in TerminalModes is the mode name, a tab, then either "A" for automatic or "V" followed
// by the value. A refresh translates this for display, Add builds it and Remove takes it apart, so
// the three must agree on the format.
void tty_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* td = static_cast<TtyData*>(ctrl->context.p);
  char* modes = cfg->TerminalModes;
  constexpr size_t kSize = sizeof cfg->TerminalModes;
  if (event == EVENT_REFRESH) {
    if (ctrl == td->list) {
      dlg->update_start(ctrl);
      dlg->list_clear(ctrl);
      for (int i = 0; const char* e = list_entry(modes, kSize, i); i++) {
        std::string line = e;
        size_t tab = line.find('\t');
        if (tab != std::string::npos) {
          // The tab is kept because it separates the two list columns, and the type letter is
          // dropped: "ERASE\tV^H" is shown as "ERASE\t^H", and "ERASE\tA" as "ERASE\t(auto)".
          std::string v = line.substr(tab + 1);
          line = line.substr(0, tab + 1) + (v.empty() || v[0] == 'A' ? "(auto)" : v.substr(1));
        }
        dlg->list_add(ctrl, line.c_str());
      }
      dlg->update_done(ctrl);
    } else if (ctrl == td->mode) {
      dlg->update_start(ctrl);
      dlg->list_clear(ctrl);
      // Added in table order, so the row number read back by Add is also the index into kTtyModes.
      for (const char* m : kTtyModes) dlg->list_add(ctrl, m);
      dlg->list_select(ctrl, 0);
      dlg->update_done(ctrl);
    } else if (ctrl == td->kind) {
      // The choice between the two buttons is only input for the next Add and has no config member
      // of its own, so a refresh returns it to "Auto".
      dlg->radio_set(ctrl, 0);
    }
    return;
  }
  // Changes to the mode, kind and value controls need no action here; Add reads them when it is
  // pressed.
  if (event != EVENT_ACTION) return;
  if (ctrl == td->add) {
    int m = dlg->list_index(td->mode);
    if (m < 0 || m >= 53) {
      dlg->beep();
      return;
    }
    const char* name = kTtyModes[m];
    std::string entry = std::string(name) + "\t";
    // Button value 0 is "Auto", as set up in setup_ssh_panels. The value box is not read in that
    // case, so text left in it has no effect.
    if (dlg->radio_get(td->kind) == 0) {
      entry += "A";
    } else {
      char value[kSize];
      dlg->edit_get(td->value, value, sizeof value);
      entry += "V";
      entry += value;
    }
    // Replace: the old entry goes, the new one comes last. Check the room
    // first so that a refused entry loses nothing.
    char copy[kSize];
    std::memcpy(copy, modes, kSize);
    // Removing the old entry before appending also frees its space, so changing a mode's value can
    // succeed even when the list is nearly full.
    int old = find_mode(copy, kSize, name, std::strlen(name));
    if (old >= 0) list_remove(copy, kSize, old);
    if (!list_append(copy, kSize, entry.c_str())) {
      dlg->error_box("Too many terminal modes");
      return;
    }
    std::memcpy(modes, copy, kSize);
    // Replacing moves the entry to the end, so the box is rebuilt from the config instead of
    // gaining one row.
    dlg->refresh(td->list);
  } else if (ctrl == td->remove) {
    int count = dlg->list_count(td->list);
    bool any = false;
    // Runs from the last row to the first because list_remove moves later entries down. With rows
    // 1 and 3 selected, 3 goes first and entry 1 keeps its index. The box itself is not changed
    // until the refresh after the loop, so its rows still match the entries not yet visited.
    for (int i = count - 1; i >= 0; i--) {
      if (!dlg->list_is_selected(td->list, i)) continue;
      const char* e = list_entry(modes, kSize, i);
      if (!e) continue;
      any = true;
      // Copied out, since e points into the buffer that list_remove is about to change.
      std::string entry = e;
      size_t tab = entry.find('\t');
      std::string name = entry.substr(0, tab);
      // An entry without a tab counts as automatic; in that case the substr above has already
      // taken the whole entry as the name.
      std::string v = tab == std::string::npos ? "A" : entry.substr(tab + 1);
      // Puts the removed mode back into the input controls so it can be edited and added again.
      // With several rows removed, the controls end up showing the topmost, as it is handled last.
      for (int k = 0; k < 53; k++)
        if (name == kTtyModes[k]) dlg->list_select(td->mode, k);
      bool automatic = v.empty() || v[0] == 'A';
      dlg->radio_set(td->kind, automatic ? 0 : 1);
      // The + 1 steps over the leading type letter, so "V^H" puts "^H" in the box.
      dlg->edit_set(td->value, automatic ? "" : v.c_str() + 1);
      list_remove(modes, kSize, i);
    }
    if (!any) {
      dlg->beep();
      return;
    }
    dlg->refresh(td->list);
  }
}

// ---- port forwarding ------------------------------------------------------------------

struct PortFwdData {
  // As with TtyData, portfwd_handler identifies the control that fired by comparing it with these
  // pointers.
  Control* remove = nullptr;
  Control* list = nullptr;
  Control* add = nullptr;
  Control* source = nullptr;
  Control* dest = nullptr;
  Control* kind = nullptr;    // Local, Remote, Dynamic
  Control* family = nullptr;  // Auto, IPv4, IPv6
};

// A port as the forwarding code takes it: a number from 1 to 65535, or a
// service name.
bool valid_port_text(const std::string& port) {
  // Catches text that ends in a colon, such as "host:", for which after_last_colon returns an
  // empty string.
  if (port.empty()) return false;
  bool digits = true;
  for (char ch : port) {
    // Blanks, tabs and colons are refused even in a service name; a tab is what separates source
    // from destination in a stored entry.
    if (ch == ' ' || ch == '\t' || ch == ':') return false;
    if (ch < '0' || ch > '9') digits = false;
  }
  // A single non-digit makes the text a service name. The name is not looked up here.
  if (!digits) return true;
  // 65535 has five digits, so longer numbers are refused before conversion and strtol cannot
  // overflow. This also refuses padded forms such as "000080".
  if (port.size() > 5) return false;
  long v = std::strtol(port.c_str(), nullptr, 10);
  return v >= 1 && v <= 65535;
}

std::string after_last_colon(const std::string& s) {
  // Splitting at the last colon leaves colons in the address alone: "[::1]:80" gives "80". Text
  // without a colon, such as "8080", is returned whole as the port.
  size_t c = s.rfind(':');
  return c == std::string::npos ? s : s.substr(c + 1);
}

// An entry in PortForwardings is an optional family digit, a kind letter, the source, and except
// for dynamic forwardings a tab and the destination. IPv4, Local, source 8080 and destination
// web:80 give "4L8080\tweb:80". Add builds this form and Remove parses it back into the controls.
void portfwd_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* pd = static_cast<PortFwdData*>(ctrl->context.p);
  char* list = cfg->PortForwardings;
  constexpr size_t kSize = sizeof cfg->PortForwardings;
  if (event == EVENT_REFRESH) {
    if (ctrl == pd->list) {
      dlg->update_start(ctrl);
      dlg->list_clear(ctrl);
      for (int i = 0; const char* e = list_entry(list, kSize, i); i++) dlg->list_add(ctrl, e);
      dlg->update_done(ctrl);
    } else if (ctrl == pd->kind || ctrl == pd->family) {
      dlg->radio_set(ctrl, 0);
    }
    return;
  }
  if (event != EVENT_ACTION) return;
  if (ctrl == pd->add) {
    // Both tables are indexed by the button values given in setup_ssh_panels, so their order must
    // match the order of those buttons. Auto adds no prefix.
    static const char* const kFamilies[3] = {"", "4", "6"};
    static const char kKinds[3] = {'L', 'R', 'D'};
    int f = dlg->radio_get(pd->family);
    int k = dlg->radio_get(pd->kind);
    if (f < 0 || f > 2) f = 0;
    if (k < 0 || k > 2) k = 0;
    char source[kSize], dest[kSize];
    dlg->edit_get(pd->source, source, sizeof source);
    if (!*source) {
      dlg->error_box("You need to specify a source port number");
      return;
    }
    if (!valid_port_text(after_last_colon(source))) {
      dlg->error_box("The source port must be a number from 1 to 65535 or a service name");
      return;
    }
    std::string entry = std::string(kFamilies[f]) + kKinds[k] + source;
    // A dynamic forwarding has no fixed destination, so whatever is in that box is neither checked
    // nor stored.
    if (kKinds[k] != 'D') {
      dlg->edit_get(pd->dest, dest, sizeof dest);
      if (!*dest || !std::strchr(dest, ':')) {
        dlg->error_box("You need to specify a destination address\nin the form \"host.name:port\"");
        return;
      }
      if (!valid_port_text(after_last_colon(dest))) {
        dlg->error_box("The destination port must be a number from 1 to 65535 or a service name");
        return;
      }
      entry += "\t";
      entry += dest;
    }
    // The config is changed first and the box only after that succeeds, so a refused entry appears
    // in neither. Box row i must stay entry i, because Remove uses one index for both.
    if (!list_append(list, kSize, entry.c_str())) {
      dlg->error_box("Too many forwardings");
      return;
    }
    dlg->list_add(pd->list, entry.c_str());
    // Cleared only on success; after an error the typed text stays for correction.
    dlg->edit_set(pd->source, "");
    dlg->edit_set(pd->dest, "");
  } else if (ctrl == pd->remove) {
    int i = dlg->list_index(pd->list);
    const char* e = list_entry(list, kSize, i);
    if (i < 0 || !e) {
      dlg->beep();
      return;
    }
    std::string entry = e;
    dlg->list_delete(pd->list, i);
    size_t p = 0;
    int family = 0;
    // Add writes nothing for Auto, so a missing prefix leaves family at 0; a leading 'A' is
    // accepted with the same meaning.
    if (p < entry.size() && (entry[p] == 'A' || entry[p] == '4' || entry[p] == '6')) {
      family = entry[p] == '4' ? 1 : entry[p] == '6' ? 2 : 0;
      p++;
    }
    // For "4L8080\tweb:80" the family is now 1 and p is 1. The 'L' leaves kind at 0 and moves p to
    // 2, so the rest is "8080\tweb:80" and splits at its tab into source and destination.
    int kind = 0;
    if (p < entry.size() && (entry[p] == 'L' || entry[p] == 'R' || entry[p] == 'D')) {
      kind = entry[p] == 'R' ? 1 : entry[p] == 'D' ? 2 : 0;
      p++;
    }
    dlg->radio_set(pd->family, family);
    dlg->radio_set(pd->kind, kind);
    std::string rest = entry.substr(p);
    size_t tab = rest.find('\t');
    if (kind == 2 || tab == std::string::npos) {
      dlg->edit_set(pd->source, rest.c_str());
      dlg->edit_set(pd->dest, "");
    } else {
      dlg->edit_set(pd->source, rest.substr(0, tab).c_str());
      dlg->edit_set(pd->dest, rest.c_str() + tab + 1);
    }
    // Uses the same index as the list_delete above, which keeps the box rows and the stored
    // entries in step.
    list_remove(list, kSize, i);
  }
}

// ---- server bugs ----------------------------------------------------------------------

void bug_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  // Here the context is an integer offset into SessionConfig and not a pointer, which lets one
  // handler serve every bug drop-down without a data struct.
  int* member = cfg_member<int>(cfg, ctrl->context.i);
  if (event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // Each row carries the value to be stored as its id, so a change can write the id straight to
    // the member, whatever the row order.
    dlg->list_add_with_id(ctrl, "Auto", AUTO);
    dlg->list_add_with_id(ctrl, "Off", FORCE_OFF);
    dlg->list_add_with_id(ctrl, "On", FORCE_ON);
    // These are row positions, not stored values, and must follow the order of the three additions
    // above. Any value other than FORCE_OFF or FORCE_ON is shown as "Auto".
    int select = *member == FORCE_OFF ? 1 : *member == FORCE_ON ? 2 : 0;
    dlg->list_select(ctrl, select);
    dlg->update_done(ctrl);
  } else if (event == EVENT_SELCHANGE || event == EVENT_VALCHANGE) {
    // With no row selected the index is negative, and the member falls back to AUTO.
    int i = dlg->list_index(ctrl);
    *member = i < 0 ? AUTO : dlg->list_id(ctrl, i);
  }
}

}  // namespace

// Before a session the panels are built whatever the protocol. In mid-session nothing is added
// unless SSH is in use, and then only settings that can still change: port forwarding, plus
// compression, encryption and key exchange when config_tag is not 1.
void setup_ssh_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                      PanelServices* services) {
  if (midsession && protocol != PROT_SSH) return;
  bool ssh1_running = midsession && config_tag == 1;
  box_set_title(box, "Connection/SSH", "Options controlling SSH connections");
  ControlSet* s;
  Control* c;
  if (!midsession) {
    s = box_get_set(box, "Connection/SSH", "data", "Data to send to the server");
    add_edit_box(s, "Remote command:", 'r', 100, "ssh.command:config-command", std_editbox_handler,
                 CFG_AT(RemoteCommand), CFG_TEXT(RemoteCommand));
    s = box_get_set(box, "Connection/SSH", "protocol", "Protocol options");
    add_checkbox(s, "Don't start a shell or command at all", 'n', "ssh.noshell:config-ssh-noshell",
                 std_checkbox_handler, CFG_AT(SshNoShell));
  }
  // The Tunnels panel below is still built in this case, so its parent panel gets a text in place
  // of controls.
  if (ssh1_running) {
    s = box_get_set(box, "Connection/SSH", "disclaimer", nullptr);
    add_text(s, "Nothing on this panel may be reconfigured in mid-session; it is only here so "
                "that sub-panels of it can exist without looking strange.",
             nullptr);
  } else {
    s = box_get_set(box, "Connection/SSH", "protocol", "Protocol options");
    add_checkbox(s, "Enable compression", 'e', "ssh.compress:config-ssh-comp", std_checkbox_handler,
                 CFG_AT(Compression));
  }
  if (!midsession) {
    s = box_get_set(box, "Connection/SSH", "protocol", "Protocol options");
    add_radio_buttons(s, "Preferred SSH protocol version:", 0, 4, "ssh.protocol:config-ssh-prot",
                      std_radio_handler, CFG_AT(SshProt),
                      {{"1 only", 'l', 0}, {"1", '1', 1}, {"2", '2', 2}, {"2 only", 'y', 3}});
  }
  if (!ssh1_running) {
    s = box_get_set(box, "Connection/SSH", "encryption", "Encryption options");
    // The const_cast only satisfies the context type: algorithm_list_handler casts back to a
    // pointer to const and never writes to the descriptor.
    c = add_drag_list(s, "Encryption cipher selection policy:", 's', "ssh.ciphers:config-ssh-encryption",
                      algorithm_list_handler, ctx_ptr(const_cast<AlgorithmList*>(&kCiphers)));
    c->listbox.height = 6;
    add_checkbox(s, "Enable legacy use of single-DES in SSH-2", 'i',
                 "ssh.ciphers:config-ssh-encryption", std_checkbox_handler, CFG_AT(SSH2DES));

    box_set_title(box, "Connection/SSH/Kex", "Options controlling SSH key exchange");
    s = box_get_set(box, "Connection/SSH/Kex", "main", "Key exchange algorithm options");
    c = add_drag_list(s, "Algorithm selection policy:", 's', "ssh.kex.order:config-ssh-kex-order",
                      algorithm_list_handler, ctx_ptr(const_cast<AlgorithmList*>(&kKexes)));
    c->listbox.height = 5;
    s = box_get_set(box, "Connection/SSH/Kex", "repeat", "Options controlling key re-exchange");
    constexpr char kRekeyHelp[] = "ssh.kex.repeat:config-ssh-kex-rekey";
    // Stored as an int. The upper limit set below is 2147483647 / 60000 = 35791 minutes: that is
    // 2147460000 milliseconds, while one minute more would pass INT_MAX.
    c = add_edit_box(s, "Max minutes before rekey (0 for no limit)", 't', 20, kRekeyHelp,
                     std_editbox_handler, CFG_AT(RekeyTime), kInt);
    // The timers count milliseconds in 32 bits: about 24 days ahead at most.
    edit_set_range(c, 0, INT_MAX / 60000);
    // Unlike the minutes, this limit is kept as text because of its K, M or G suffix. It needs its
    // own handler, which reaches RekeyBytes directly and so takes no context.
    add_edit_box(s, "Max data before rekey (0 for no limit)", 'x', 20, kRekeyHelp,
                 rekey_bytes_handler, kNone, CFG_TEXT(RekeyBytes));
    add_text(s, "(Use 1M for 1 megabyte, 1G for 1 gigabyte etc)", kRekeyHelp);
  }

  if (!midsession) {
    box_set_title(box, "Connection/SSH/Auth", "Options controlling SSH authentication");
    s = box_get_set(box, "Connection/SSH/Auth", "main", nullptr);
    add_checkbox(s, "Bypass authentication entirely (SSH-2 only)", 'b',
                 "ssh.auth.bypass:config-ssh-noauth", std_checkbox_handler, CFG_AT(SshNoAuth));
    s = box_get_set(box, "Connection/SSH/Auth", "methods", "Authentication methods");
    add_checkbox(s, "Attempt authentication using Ambrile", 'p', "ssh.auth.ambrile:config-ssh-tryagent",
                 std_checkbox_handler, CFG_AT(TryAgent));
    add_checkbox(s, "Attempt TIS or CryptoCard auth (SSH-1)", 'm', "ssh.auth.tis:config-ssh-tis",
                 std_checkbox_handler, CFG_AT(AuthTIS));
    add_checkbox(s, "Attempt \"keyboard-interactive\" auth (SSH-2)", 'i', "ssh.auth.ki:config-ssh-ki",
                 std_checkbox_handler, CFG_AT(AuthKI));
    s = box_get_set(box, "Connection/SSH/Auth", "params", "Authentication parameters");
    add_checkbox(s, "Allow agent forwarding", 'f', "ssh.auth.agentfwd:config-ssh-agentfwd",
                 std_checkbox_handler, CFG_AT(AgentFwd));
    add_checkbox(s, "Allow attempted changes of username in SSH-2", 'u',
                 "ssh.auth.changeuser:config-ssh-changeuser", std_checkbox_handler,
                 CFG_AT(ChangeUsername));
    add_file_selector(s, "Private key file for authentication:", 'k', "Halde Private Key Files (*.hpk)",
                      false, "Select private key file", "ssh.auth.privkey:config-ssh-privkey",
                      std_filesel_handler, CFG_AT(PublicKeyFile));

    box_set_title(box, "Connection/SSH/TTY", "Remote terminal settings");
    s = box_get_set(box, "Connection/SSH/TTY", "sshtty", nullptr);
    add_checkbox(s, "Don't allocate a pseudo-terminal", 'p', "ssh.nopty:config-ssh-pty",
                 std_checkbox_handler, CFG_AT(NoPTY));
    s = box_get_set(box, "Connection/SSH/TTY", "ttymodes", "Terminal modes");
    constexpr char kTtyHelp[] = "ssh.ttymodes:config-ttymodes";
    // Allocated through the box and not on the stack, because the handlers use it long after this
    // function has returned.
    auto* td = box_new_private<TtyData>(box);
    add_columns(s, 2, {75, 25});
    c = add_text(s, "Terminal modes to send:", kTtyHelp);
    c->column = column_field(0, 1);
    td->remove = add_button(s, "Remove", 'r', kTtyHelp, tty_handler, ctx_ptr(td));
    td->remove->column = column_field(1, 1);
    // The button is created before the list so that it shares the heading's row; the delay, ended
    // by add_tab_delay after the list, puts it behind the list in tab order.
    td->remove->tab_delayed = true;
    add_columns(s, 1);
    td->list = add_list_box(s, nullptr, 0, kTtyHelp, tty_handler, ctx_ptr(td));
    td->list->listbox.height = 4;
    // Several rows may be selected at once, which is why the remove branch of tty_handler tests
    // each row instead of asking for a single index.
    td->list->listbox.multisel = true;
    listbox_set_columns(s, td->list, {40, 60});
    add_tab_delay(s, td->remove);
    add_columns(s, 2, {75, 25});
    td->mode = add_drop_down(s, "Mode:", 'm', 67, kTtyHelp, tty_handler, ctx_ptr(td));
    td->mode->column = column_field(0, 1);
    td->add = add_button(s, "Add", 'd', kTtyHelp, tty_handler, ctx_ptr(td));
    td->add->column = column_field(1, 1);
    td->add->tab_delayed = true;
    add_columns(s, 1);
    add_columns(s, 3, {25, 50, 25});
    c = add_text(s, "Value:", kTtyHelp);
    c->column = column_field(0, 1);
    // tty_handler depends on the values 0 for "Auto" and 1 for "This:".
    td->kind = add_radio_buttons(s, nullptr, 0, 2, kTtyHelp, tty_handler, ctx_ptr(td),
                                 {{"Auto", 0, 0}, {"This:", 0, 1}});
    td->kind->column = column_field(1, 1);
    td->value = add_edit_box(s, nullptr, 0, 100, kTtyHelp, tty_handler, ctx_ptr(td), kNone);
    td->value->column = column_field(2, 1);
    add_tab_delay(s, td->add);

    box_set_title(box, "Connection/SSH/X11", "Options controlling SSH X11 forwarding");
    s = box_get_set(box, "Connection/SSH/X11", "x11", "X11 forwarding");
    add_checkbox(s, "Enable X11 forwarding", 'e', "ssh.tunnels.x11:config-ssh-x11",
                 std_checkbox_handler, CFG_AT(X11Forward));
    add_edit_box(s, "X display location", 'x', 50, "ssh.tunnels.x11:config-ssh-x11",
                 std_editbox_handler, CFG_AT(X11Display), CFG_TEXT(X11Display));
    add_radio_buttons(s, "Remote X11 authentication protocol", 'u', 2,
                      "ssh.tunnels.x11auth:config-ssh-x11auth", std_radio_handler,
                      CFG_AT(X11AuthType),
                      {{"MIT-Magic-Cookie-1", 0, 1}, {"XDM-Authorization-1", 0, 2}});
    add_file_selector(s, "X authority file for local display", 't', "X authority files",
                      false, "Select X authority file", "ssh.tunnels.xauthority:config-ssh-xauthority",
                      std_filesel_handler, CFG_AT(X11AuthFile));
  }

  // Outside the mid-session conditions, so forwardings can also be edited while an SSH session of
  // either version runs.
  box_set_title(box, "Connection/SSH/Tunnels", "Options controlling SSH port forwarding");
  s = box_get_set(box, "Connection/SSH/Tunnels", "portfwd", "Port forwarding");
  constexpr char kFwdHelp[] = "ssh.tunnels.portfwd:config-ssh-portfwd";
  constexpr char kLocalHelp[] = "ssh.tunnels.portfwd.localhost:config-ssh-portfwd-localhost";
  add_checkbox(s, "Local ports accept connections from other hosts", 't', kLocalHelp,
               std_checkbox_handler, CFG_AT(LocalPortAcceptAll));
  add_checkbox(s, "Remote ports do the same (SSH-2 only)", 'p', kLocalHelp, std_checkbox_handler,
               CFG_AT(RemotePortAcceptAll));
  auto* pd = box_new_private<PortFwdData>(box);
  add_columns(s, 3, {55, 20, 25});
  c = add_text(s, "Forwarded ports:", kFwdHelp);
  c->column = column_field(0, 2);
  pd->remove = add_button(s, "Remove", 'r', kFwdHelp, portfwd_handler, ctx_ptr(pd));
  pd->remove->column = column_field(2, 1);
  pd->remove->tab_delayed = true;
  pd->list = add_list_box(s, nullptr, 0, kFwdHelp, portfwd_handler, ctx_ptr(pd));
  pd->list->listbox.height = 3;
  listbox_set_columns(s, pd->list, {20, 80});
  add_tab_delay(s, pd->remove);
  c = add_text(s, "Add new forwarded port:", kFwdHelp);
  c->column = column_field(0, 2);
  pd->add = add_button(s, "Add", 'd', kFwdHelp, portfwd_handler, ctx_ptr(pd));
  pd->add->column = column_field(2, 1);
  pd->add->tab_delayed = true;
  pd->source = add_edit_box(s, "Source port", 's', 40, kFwdHelp, portfwd_handler, ctx_ptr(pd), kNone);
  pd->source->column = column_field(0, 1);
  pd->dest = add_edit_box(s, "Destination", 'i', 67, kFwdHelp, portfwd_handler, ctx_ptr(pd), kNone);
  // The values 0, 1 and 2 index kKinds in portfwd_handler, and its remove branch tests for 2 as
  // dynamic.
  pd->kind = add_radio_buttons(s, nullptr, 0, 3, kFwdHelp, portfwd_handler, ctx_ptr(pd),
                               {{"Local", 'l', 0}, {"Remote", 'm', 1}, {"Dynamic", 'y', 2}});
  // The values index kFamilies in portfwd_handler in the same way.
  pd->family = add_radio_buttons(s, nullptr, 0, 3,
                                 "ssh.tunnels.portfwd.ipversion:config-ssh-portfwd-address-family",
                                 portfwd_handler, ctx_ptr(pd),
                                 {{"Auto", 'u', 0}, {"IPv4", '4', 1}, {"IPv6", '6', 2}});
  add_tab_delay(s, pd->add);
  add_columns(s, 1);

  if (!midsession) {
    box_set_title(box, "Connection/SSH/Bugs", "Workarounds for SSH server bugs");
    s = box_get_set(box, "Connection/SSH/Bugs", "main", "Detection of known bugs in SSH servers");
    struct Bug {
      const char* label;
      char shortcut;
      ControlContext member;
      const char* help;
    };
    // A new workaround needs only a row here, with an int member that holds AUTO, FORCE_OFF or
    // FORCE_ON and a shortcut letter no other row uses.
    const Bug bugs[] = {
        {"Chokes on SSH-1 ignore messages", 'i', CFG_AT(BugIgnore1),
         "ssh.bugs.ignore1:config-ssh-bug-ignore1"},
        {"Refuses all SSH-1 password camouflage", 's', CFG_AT(BugPlainPW1),
         "ssh.bugs.plainpw1:config-ssh-bug-plainpw1"},
        {"Chokes on SSH-1 RSA authentication", 'r', CFG_AT(BugRSA1),
         "ssh.bugs.rsa1:config-ssh-bug-rsa1"},
        {"Miscomputes SSH-2 HMAC keys", 'm', CFG_AT(BugHMAC2), "ssh.bugs.hmac2:config-ssh-bug-hmac2"},
        {"Miscomputes SSH-2 encryption keys", 'e', CFG_AT(BugDeriveKey2),
         "ssh.bugs.derivekey2:config-ssh-bug-derivekey2"},
        {"Requires padding on SSH-2 RSA signatures", 'p', CFG_AT(BugRSAPad2),
         "ssh.bugs.rsapad2:config-ssh-bug-sig"},
        {"Misuses the session ID in SSH-2 PK auth", 'n', CFG_AT(BugPKSessID2),
         "ssh.bugs.pksessid2:config-ssh-bug-pksessid2"},
        {"Handles SSH-2 key re-exchange badly", 'k', CFG_AT(BugRekey2),
         "ssh.bugs.rekey2:config-ssh-bug-rekey"},
    };
    for (const auto& b : bugs) add_drop_down(s, b.label, b.shortcut, 20, b.help, bug_handler, b.member);
  }
  (void)services;
}

}  // namespace panels
