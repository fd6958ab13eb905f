// The button row, the Session panel (destination, saved sessions with
// folders, close-on-exit) and Session/Logging.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/dialog/panels_internal.h"
#include "config/store.h"
#include "util/shared_types.h"
#include "util/texts.h"

namespace panels {
namespace {

// Setup describes the controls once; after that the work is done in handlers, which receive an
// event, the dialog and the SessionConfig being edited. Controls that affect one another share a
// record as context: one for host, port and protocol, another for the session list with its name
// field and buttons. Handlers change the SessionConfig or the shared record first and then refresh
// controls from it. The list of sessions is cached along with the folder shown, so a change to the
// store or the folder must be followed by a rebuild before the list is filled again.
constexpr char kDefaultSettings[] = "Default Settings";
constexpr char kSavedHelp[] = "session.saved:config-saving";
// Also the size of the buffers for joined and parent names, and the limit given to each write into
// the typed name, so these uses have to change together.
constexpr size_t kTypedNameSize = 2048;

// ---- destination: host, port, protocol ----------------------------------------

struct HostPortData {
  // protocol_handler needs both controls, because a new protocol relabels the host field and
  // refills the port field. Setup fills these pointers in before the dialog can send events.
  Control* host = nullptr;
  Control* port = nullptr;
  PanelServices* services = nullptr;
};

// The number is used as the list entry's id and is what ends up in PortNumber; the name is just
// shown.
struct SerialPortEntry {
  std::string name;
  int number;
};

// The platform's serial ports: "name\tnumber" entries separated by "|";
// entries without a name are left out.
std::vector<SerialPortEntry> parse_serial_ports(const std::string& list) {
  std::vector<SerialPortEntry> out;
  size_t pos = 0;
  // The comparison is <= so that a trailing "|" leads to one last, empty entry, which is dropped
  // for having no tab. For "COM1\t1|COM3\t3" the first bar is at 6, giving COM1 with 1; pos
  // becomes 7, no further bar is found, and COM3 with 3 ends the loop.
  while (pos <= list.size()) {
    size_t bar = list.find('|', pos);
    std::string entry = list.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
    size_t tab = entry.find('\t');
    if (tab != std::string::npos && tab > 0) {
      const char* num = entry.c_str() + tab + 1;
      char* end = nullptr;
      long v = std::strtol(num, &end, 10);
      // When strtol finds no digits it leaves end at num, and the entry is dropped. Text after the
      // digits is ignored, so "7x" counts as 7.
      if (end != num) out.push_back({entry.substr(0, tab), static_cast<int>(v)});
    }
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

const char* host_label(int protocol) {
  return protocol == PROT_SERIAL ? "Phone number (or blank)" : "Host Name (or IP address)";
}

// The host field's context is its member offset, not the HostPortData, which lets the standard
// edit handler do the text while this one just keeps the label in step with the protocol.
void host_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_REFRESH) dlg->label_set(ctrl, host_label(cfg->Protocol));
  std_editbox_handler(ctrl, dlg, cfg, event);
}

// One control plays two parts: an edit box for a network port and a list for a serial port. Both
// store into PortNumber, and the current protocol decides how an event is read.
void port_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* hp = static_cast<HostPortData*>(ctrl->context.p);
  if (cfg->Protocol != PROT_SERIAL) {
    if (event == EVENT_REFRESH) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d", cfg->PortNumber);
      dlg->port_field_mode(ctrl, 0);
      dlg->edit_set(ctrl, buf);
      // The field now shows the stored number again, so an earlier complaint about typed text no
      // longer applies.
      box_note_bad_input(ctrl, nullptr);
    } else if (event == EVENT_VALCHANGE) {
      char buf[10];  // at most 9 characters
      dlg->edit_get(ctrl, buf, sizeof buf);
      long long v;
      // A rejected text leaves PortNumber at its last good value. Typing 70000 over 22 keeps 22
      // stored and leaves a note on the control, and Save and Open consult box_check_input before
      // they go on.
      if (parse_whole(buf, &v) && v >= 1 && v <= 65535) {
        cfg->PortNumber = static_cast<int>(v);
        box_note_bad_input(ctrl, nullptr);
      } else {
        box_note_bad_input(ctrl, "\"Port\" must be a whole number from 1 to 65535.");
      }
    }
    return;
  }
  if (event == EVENT_REFRESH) {
    dlg->port_field_mode(ctrl, 1);
    // A complaint about typed text must not survive the switch to the list, where the user could
    // no longer correct it.
    box_note_bad_input(ctrl, nullptr);
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // Stays 0 when no entry has the stored number, so the first port is highlighted. Filling the
    // list does not itself write PortNumber.
    int select = 0, i = 0;
    for (const auto& e : parse_serial_ports(hp->services->serial_port_list())) {
      dlg->list_add_with_id(ctrl, e.name.c_str(), e.number);
      if (e.number == cfg->PortNumber) select = i;
      i++;
    }
    if (i) dlg->list_select(ctrl, select);
    dlg->update_done(ctrl);
  } else if (event == EVENT_VALCHANGE || event == EVENT_SELCHANGE) {
    int i = dlg->list_index(ctrl);
    // A negative index means nothing is selected, and then the stored number is kept.
    if (i >= 0) cfg->PortNumber = dlg->list_id(ctrl, i);
  }
}

// Keeps host label, port field and PortNumber in step with the chosen protocol. On refresh it
// selects the first button whose value equals the stored protocol, or passes -1 when there is
// none.
void protocol_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* hp = static_cast<HostPortData*>(ctrl->context.p);
  int* member = &cfg->Protocol;
  if (event == EVENT_REFRESH) {
    int which = -1;
    for (int i = 0; i < ctrl->radio.nbuttons && which < 0; i++)
      if (ctrl->radio.values[i] == *member) which = i;
    dlg->radio_set(ctrl, which);
    return;
  }
  if (event != EVENT_VALCHANGE) return;
  int old = cfg->Protocol;
  int i = dlg->radio_get(ctrl);
  if (i < 0 || i >= ctrl->radio.nbuttons) i = 0;
  int now = ctrl->radio.values[i];
  // Without this return, choosing the current protocol again would replace a port the user typed
  // with the default.
  if (now == old) return;
  cfg->Protocol = now;
  dlg->label_set(hp->host, host_label(now));
  dlg->refresh(hp->host);
  // The port field must be refreshed first, because that fills the list whose selection is read
  // next. Copying the selection replaces a network port such as 22 with the number of the
  // highlighted serial port; with an empty list PortNumber stays as it was.
  if (now == PROT_SERIAL) {
    dlg->refresh(hp->port);
    int sel = dlg->list_index(hp->port);
    if (sel >= 0) cfg->PortNumber = dlg->list_id(hp->port, sel);
    return;
  }
  // Raw has no default and yields 0, which leaves the port alone. Going from SSH on 2222 to Raw
  // keeps 2222, while going to Telnet replaces it with Telnet's default.
  int defport = now == PROT_TELNET ? protocol_default_port(PROT_TELNET)
                : now == PROT_RLOGIN ? protocol_default_port(PROT_RLOGIN)
                : now == PROT_SSH    ? protocol_default_port(PROT_SSH)
                                     : 0;
  if (defport && defport != cfg->PortNumber) cfg->PortNumber = defport;
  // Always, also when the port stayed: leaving serial must bring the edit
  // part of the port field back.
  dlg->refresh(hp->port);
}

// ---- saved sessions ------------------------------------------------------------

struct SessionsData {
  ControlBox* box = nullptr;
  bool midsession = false;
  // Setup fills these in as it creates the controls. Midsession there are no New folder, Load and
  // Delete buttons, so those pointers stay null and match no control in the handler.
  Control* name_field = nullptr;
  Control* list = nullptr;
  Control* path_label = nullptr;
  Control* new_folder = nullptr;
  Control* load = nullptr;
  Control* save = nullptr;
  Control* del = nullptr;
  Control* open = nullptr;
  // Owned here and freed by the destructor. Pointers taken from its names must not be used after a
  // rebuild, so code that still needs a name then copies it.
  SessionList sessions;
  // False until the first refresh, since the list needs the SessionConfig's root and setup is not
  // given one.
  bool built = false;
  std::string folder;  // the folder shown, "" for the top level
  ~SessionsData() { session_list_free(&sessions); }
};

// The text lives in a buffer the dialog keeps for the name field and is created on first use.
// Callers get the buffer itself, so a pointer held across set_typed_name sees the new text.
char* typed_name(SessionsData* sd, DialogOps* dlg) {
  char* t = dlg->private_text_get(sd->name_field);
  if (!t) t = dlg->private_text_new(sd->name_field, kTypedNameSize);
  return t;
}

// Changes just the buffer; the caller must refresh the name field for the user to see it.
void set_typed_name(SessionsData* sd, DialogOps* dlg, const char* text) {
  text_copy(typed_name(sd, dlg), text, kTypedNameSize);
}

// Needed after the folder shown or the store's contents change. It updates the cached names only,
// so fill_list has to follow to bring the visible list in line.
void rebuild_list(SessionsData* sd, const SessionConfig& cfg) {
  session_list_build(cfg.root, &sd->sessions, sd->folder.c_str());
  sd->built = true;
}

void ensure_list(SessionsData* sd, const SessionConfig& cfg) {
  if (!sd->built) rebuild_list(sd, cfg);
}

bool is_dotdot(const char* name) { return std::strcmp(name, "..") == 0; }

// The top level's first entry stands for the default settings.
bool is_default_entry(const SessionsData* sd, int i) {
  return sd->folder.empty() && i == 0;
}

// Entries hold full names, so an entry's own text serves as its path; for ".." the current folder
// is shown instead. The range check also takes care of the -1 that stands for no selection.
void show_path(SessionsData* sd, DialogOps* dlg, int i) {
  if (!sd->path_label) return;
  if (i < 0 || i >= sd->sessions.count) return;
  const char* name = sd->sessions.names[i];
  dlg->label_set(sd->path_label, is_dotdot(name) ? sd->folder.c_str() : name);
}

// Selects the entry with the given full name or, without one, the first whose last part equals the
// typed name. If neither is found, entry 0 is selected.
void fill_list(SessionsData* sd, DialogOps* dlg, const SessionConfig& cfg,
               const char* select_full = nullptr) {
  ensure_list(sd, cfg);
  const char* typed = typed_name(sd, dlg);
  dlg->update_start(sd->list);
  dlg->list_clear(sd->list);
  int select = 0;
  bool found = false;
  for (int i = 0; i < sd->sessions.count; i++) {
    const char* name = sd->sessions.names[i];
    // Entries go in by array order, because the other functions use the dialog's list index
    // directly as an index into names.
    dlg->list_add(sd->list, name);
    if (found) continue;
    if (select_full ? std::strcmp(name, select_full) == 0
                    : std::strcmp(name_last_part(name), typed) == 0) {
      select = i;
      found = true;
    }
  }
  if (sd->sessions.count) dlg->list_select(sd->list, select);
  dlg->update_done(sd->list);
  show_path(sd, dlg, select);
}

// Refuses names the store cannot hold as one key of their own.
[[nodiscard]] ErrorText check_new_name(const char* typed) {
  if (!*typed) return "Enter a name first.";
  // Folders are expressed through separators in the full name, so a typed one would silently place
  // the session in another folder. The messages are literals, which callers must not free.
  if (std::strchr(typed, '\\') || std::strchr(typed, '/'))
    return "A session or folder name cannot contain \"\\\" or \"/\". Use \"New folder\" "
           "to make folders.";
  return nullptr;
}

// Saves the record as `name` ("" for the default settings). Returns an
// error text owned by the caller, or null.
char* save_session(const SessionConfig& cfg, const char* name) {
  const char* key = *name ? name : kDefaultSettings;
  if (!store_root_supported(cfg.root))
    return text_dup("Sessions cannot be saved in this session root.");
  if (cfg.root.read_only) return text_dup("The saved sessions are read-only.");
  if (!store_name_fits(cfg.root, key))
    return text_format("The session name \"%.60s...\" is too long to be stored.",
                       name_last_part(key));
  // Has to come before the store is opened for writing, or the settings would go into the key that
  // serves as the folder.
  if (store_is_folder(cfg.root, key))
    return text_format("\"%s\" is a folder; choose another name for the session.",
                       name_last_part(key));
  StoreHandle* h = store_open_write(cfg.root, key);
  if (!h) return text_format("Unable to save the session \"%s\".", name_last_part(key));
  settings_write(h, cfg);
  store_close(h);
  return nullptr;
}

void open_folder(SessionsData* sd, DialogOps* dlg, SessionConfig* cfg, int i) {
  // This points into the cached list, so the new folder is stored as a string before rebuild_list
  // replaces that list.
  const char* name = sd->sessions.names[i];
  if (is_dotdot(name)) {
    char parent[kTypedNameSize];
    sd->folder = name_parent(sd->folder.c_str(), parent, sizeof parent);
  } else {
    sd->folder = name;
  }
  // Cleared before the list is filled, so a name typed in the old folder cannot pick an entry in
  // the new one.
  set_typed_name(sd, dlg, "");
  rebuild_list(sd, *cfg);
  dlg->refresh(sd->name_field);
  fill_list(sd, dlg, *cfg);
  // Filling the list has just put the selected entry's path in the label; this replaces it with
  // the folder that was opened.
  if (sd->path_label) dlg->label_set(sd->path_label, sd->folder.c_str());
}

// Both special entries are settled before the store is asked: ".." always counts as a folder and
// the default settings never do.
bool entry_is_folder(SessionsData* sd, const SessionConfig& cfg, int i) {
  const char* name = sd->sessions.names[i];
  return is_dotdot(name) || (!is_default_entry(sd, i) && store_is_folder(cfg.root, name));
}

// Load, or a double click in the list.
void load_selected(SessionsData* sd, DialogOps* dlg, SessionConfig* cfg, bool double_click) {
  int i = dlg->list_index(sd->list);
  if (i < 0 || i >= sd->sessions.count) {
    dlg->beep();
    return;
  }
  // A folder has no settings to load, so Load and a double click both step into it.
  if (entry_is_folder(sd, *cfg, i)) {
    open_folder(sd, dlg, cfg, i);
    return;
  }
  std::string name = sd->sessions.names[i];
  settings_load(name.c_str(), *cfg);
  // The loaded values replace whatever was typed wrongly, so old complaints must not block a later
  // Save or Open.
  box_clear_bad_input(sd->box);
  // Set before the full refresh, because fill_list uses the typed name to select the loaded entry
  // again. The default entry gets an empty name, which leads back to entry 0.
  set_typed_name(sd, dlg, is_default_entry(sd, i) ? "" : name_last_part(name.c_str()));
  dlg->refresh(nullptr);
  if (double_click && !sd->midsession && settings_launchable(*cfg)) dlg->end_dialog(1);
}

// A typed name takes precedence and is placed in the current folder; with an empty field the
// selected entry is overwritten. Nothing is saved while a control still holds bad input.
void save_pressed(SessionsData* sd, DialogOps* dlg, SessionConfig* cfg) {
  if (!box_check_input(sd->box, dlg)) return;
  const char* typed = typed_name(sd, dlg);
  std::string name;
  if (*typed) {
    if (ErrorText err = check_new_name(typed)) {
      dlg->error_box(err);
      return;
    }
    char joined[kTypedNameSize];
    name = name_join(sd->folder.c_str(), typed, joined, sizeof joined);
  } else {
    int i = dlg->list_index(sd->list);
    if (i < 0 || i >= sd->sessions.count) {
      dlg->error_box("Enter a name for the session, or select one in the list, to save "
                     "the settings.");
      return;
    }
    if (is_dotdot(sd->sessions.names[i])) {
      dlg->beep();
      return;
    }
    // The empty name tells save_session to use the default settings key. Other entries already
    // hold their full name and need no joining.
    name = is_default_entry(sd, i) ? "" : sd->sessions.names[i];
  }
  if (UniqueText err{save_session(*cfg, name.c_str())}) {
    dlg->error_box(err.get());
    return;
  }
  rebuild_list(sd, *cfg);
  set_typed_name(sd, dlg, name.empty() ? "" : name_last_part(name.c_str()));
  // Selects by full name, so the saved entry is found even where another one in the list ends in
  // the same last part.
  fill_list(sd, dlg, *cfg, name.empty() ? kDefaultSettings : name.c_str());
  dlg->refresh(sd->name_field);
}

void new_folder_pressed(SessionsData* sd, DialogOps* dlg, SessionConfig* cfg) {
  // The button is disabled for a read-only root, but the action checks again so that it does not
  // depend on the button's state.
  if (cfg->root.read_only) return;
  const char* typed = typed_name(sd, dlg);
  const char* leaf = *typed ? typed : "New folder";
  if (ErrorText err = check_new_name(leaf)) {
    dlg->error_box(err);
    return;
  }
  char joined[kTypedNameSize];
  name_join(sd->folder.c_str(), leaf, joined, sizeof joined);
  if (!store_name_fits(cfg->root, joined)) {
    UniqueText msg(text_format("The folder name \"%.60s...\" is too long to be stored.", leaf));
    dlg->error_box(msg.get());
    return;
  }
  // Marking a saved session as a folder would hide it.
  StoreHandle* existing = store_open_read(cfg->root, joined);
  // A key that opens for reading but is not a folder is a saved session. An existing folder is not
  // counted as taken here and goes on to store_make_folder.
  bool taken = existing && !store_is_folder(cfg->root, joined);
  store_close(existing);
  // At the top level the default settings' name is reserved even when nothing has been saved under
  // it yet.
  if (taken || (sd->folder.empty() && std::strcmp(leaf, kDefaultSettings) == 0)) {
    UniqueText msg(text_format("A session named \"%s\" already exists.", leaf));
    dlg->error_box(msg.get());
    return;
  }
  if (!store_make_folder(cfg->root, joined)) {
    UniqueText msg(text_format("Unable to create the folder \"%s\".", leaf));
    dlg->error_box(msg.get());
    return;
  }
  rebuild_list(sd, *cfg);
  set_typed_name(sd, dlg, "");
  dlg->refresh(sd->name_field);
  // The full name selects the new folder, although the typed name has just been cleared.
  fill_list(sd, dlg, *cfg, joined);
}

void delete_pressed(SessionsData* sd, DialogOps* dlg, SessionConfig* cfg) {
  if (cfg->root.read_only) return;
  int i = dlg->list_index(sd->list);
  // Besides a missing selection this refuses entry 0, which at the top level stands for the
  // default settings.
  if (i <= 0 || i >= sd->sessions.count) {
    dlg->beep();
    return;
  }
  std::string name = sd->sessions.names[i];
  // Only a folder is asked about, since its contents go with it; a single session is deleted
  // straight away.
  if (store_is_folder(cfg->root, name.c_str())) {
    UniqueText q(text_format("Are you sure you want to delete \"%s\" folder and all its contents?",
                             name_last_part(name.c_str())));
    if (!dlg->ask_yes_no(q.get())) return;
  }
  if (!store_delete_tree(cfg->root, name.c_str())) {
    UniqueText msg(text_format("Unable to delete \"%s\".", name_last_part(name.c_str())));
    dlg->error_box(msg.get());
  }
  // Done after a failure too, because deleting a tree may have removed part of it before stopping.
  rebuild_list(sd, *cfg);
  fill_list(sd, dlg, *cfg);
}

// Decides between accepting the current settings, entering a folder and starting the selected
// session. Midsession the same button is "Apply", so it just ends the dialog once the input is in
// order.
void open_pressed(SessionsData* sd, Control* ctrl, DialogOps* dlg, SessionConfig* cfg) {
  if (!box_check_input(sd->box, dlg)) return;
  if (sd->midsession) {
    dlg->end_dialog(1);
    return;
  }
  // Pressing the button moves the focus, so the control used before it is asked for. Coming from
  // the list, the user may mean the selected entry and not the fields.
  bool list_focus = dlg->last_focused(ctrl) == sd->list;
  int i = dlg->list_index(sd->list);
  if (list_focus && i >= 0 && i < sd->sessions.count && entry_is_folder(sd, *cfg, i)) {
    open_folder(sd, dlg, cfg, i);
    return;
  }
  // Settings that can already be launched are used as they stand, even when the list had the
  // focus, and the selected session is not loaded. A serial connection is also accepted when not
  // launchable, but only if the focus was elsewhere; from the list it goes on to load the
  // selection.
  if (!list_focus || settings_launchable(*cfg)) {
    if (settings_launchable(*cfg) || cfg->Protocol == PROT_SERIAL)
      dlg->end_dialog(1);
    else
      dlg->beep();
    return;
  }
  if (i < 0 || i >= sd->sessions.count || is_default_entry(sd, i)) {
    dlg->beep();
    return;
  }
  // Loaded into a separate record, so that a session that cannot be launched leaves the user's
  // current settings untouched.
  auto loaded = std::make_unique<SessionConfig>(*cfg);
  settings_load(sd->sessions.names[i], *loaded);
  if (!settings_launchable(*loaded)) {
    dlg->beep();
    return;
  }
  *cfg = *loaded;
  cfg->CommandText = nullptr;
  dlg->end_dialog(1);
}

// One handler for the name field, the list and the buttons, told apart by comparing pointers. The
// name field and the list return early, so the rest deals with buttons alone.
void sessions_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* sd = static_cast<SessionsData*>(ctrl->context.p);
  if (ctrl == sd->name_field) {
    if (event == EVENT_REFRESH)
      dlg->edit_set(ctrl, typed_name(sd, dlg));
    else if (event == EVENT_VALCHANGE)
      dlg->edit_get(ctrl, typed_name(sd, dlg), kTypedNameSize);
    return;
  }
  if (ctrl == sd->list) {
    if (event == EVENT_REFRESH)
      fill_list(sd, dlg, *cfg);
    else if (event == EVENT_SELCHANGE)
      show_path(sd, dlg, dlg->list_index(ctrl));
    else if (event == EVENT_ACTION)
      load_selected(sd, dlg, cfg, true);
    return;
  }
  if (event == EVENT_REFRESH) {
    // These are the buttons that change the store. Load and Open only read it and stay usable with
    // a read-only root.
    if (ctrl == sd->new_folder || ctrl == sd->save || ctrl == sd->del)
      dlg->control_enable(ctrl, !cfg->root.read_only);
    return;
  }
  if (event != EVENT_ACTION) return;
  if (ctrl == sd->load)
    load_selected(sd, dlg, cfg, false);
  else if (ctrl == sd->save)
    save_pressed(sd, dlg, cfg);
  else if (ctrl == sd->new_folder)
    new_folder_pressed(sd, dlg, cfg);
  else if (ctrl == sd->del)
    delete_pressed(sd, dlg, cfg);
  else if (ctrl == sd->open)
    open_pressed(sd, ctrl, dlg, cfg);
}

// Ends with 0, where accepting the dialog ends with 1, so the dialog's caller can tell the two
// apart.
void cancel_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_ACTION) dlg->end_dialog(0);
}

// The logging radio: a LogType no button has (the SSH kinds when they are
// not offered) becomes "None".
void logtype_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  // Has to run before the standard handler, which then finds a button to select. With only the
  // values 0 to 2 on offer, a stored 3 becomes 0 in the record itself, not just on screen.
  if (event == EVENT_REFRESH) {
    bool known = false;
    for (int i = 0; i < ctrl->radio.nbuttons; i++)
      if (ctrl->radio.values[i] == cfg->LogType) known = true;
    if (!known) cfg->LogType = 0;
  }
  std_radio_handler(ctrl, dlg, cfg, event);
}

}  // namespace

// The format must contain exactly one "%s". The returned string is a copy, made before the
// temporary text is released.
std::string with_program_name(const char* format) {
  UniqueText t(text_format(format, kProgramName));
  return t.get();
}

// The order of the calls is the layout: controls appear in the order they are added, within the
// column arrangement last set.
void setup_session_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                          PanelServices* services) {
  // The button row.
  ControlSet* s = box_get_set(box, "", nullptr, nullptr);
  // Created before any control, because the Open button in the button row and the saved-sessions
  // controls further down need the same record.
  auto* sd = box_new_private<SessionsData>(box);
  sd->box = box;
  sd->midsession = midsession;
  add_columns(s, 5, {20, 20, 20, 20, 20});
  Control* c = add_button(s, midsession ? "Apply" : "Open", midsession ? 'a' : 'o', kSavedHelp,
                          sessions_handler, ctx_ptr(sd));
  c->button.isdefault = true;
  // Columns count from 0, so this is the fourth of five and Cancel takes the fifth, leaving the
  // left end free for further buttons.
  c->column = column_field(3, 1);
  sd->open = c;
  c = add_button(s, "Cancel", 'c', nullptr, cancel_handler, kNone);
  c->button.iscancel = true;
  c->column = column_field(4, 1);

  box_set_title(box, "Session", with_program_name("Basic options for your %s session").c_str());

  if (!midsession) {
    auto* hp = box_new_private<HostPortData>(box);
    hp->services = services;
    s = box_get_set(box, "Session", "hostport", "Specify the destination you want to connect to");
    add_columns(s, 2, {75, 25});
    c = add_edit_box(s, "Host Name (or IP address)", 'n', 100, "session.hostname:config-hostname",
                     host_handler, CFG_AT(HostName), CFG_TEXT(HostName));
    c->column = column_field(0, 1);
    hp->host = c;
    c = add_port_field(s, "Port", 'p', 100, "session.hostname:config-hostname", port_handler,
                       ctx_ptr(hp), kNone);
    c->column = column_field(1, 1);
    hp->port = c;
    add_columns(s, 1);
    // The protocol buttons share the record of the port field, whose host and port pointers are
    // both set by now.
    add_radio_buttons(s, "Protocol:", 0, 5, "session.hostname:config-hostname", protocol_handler,
                      ctx_ptr(hp),
                      {{"Serial", 0, PROT_SERIAL},
                       {"Raw", 'r', PROT_RAW},
                       {"Telnet", 't', PROT_TELNET},
                       {"Rlogin", 'i', PROT_RLOGIN},
                       {"SSH", 's', PROT_SSH}});
  }

  s = box_get_set(box, "Session", "savedsessions",
                  midsession ? "Save the current session settings"
                             : "Load, save or delete a stored session");
  add_columns(s, 2, {75, 25});
  c = add_edit_box(s, "Saved Sessions", 'e', 100, kSavedHelp, sessions_handler, ctx_ptr(sd),
                   kNone);
  c->column = column_field(0, 1);
  sd->name_field = c;
  // The blank text takes up the first row of the right-hand column, so the button after it starts
  // lower down.
  c = add_text(s, " ", kSavedHelp);
  c->column = column_field(1, 1);
  if (!midsession) {
    c = add_button(s, "New folder", 'f', kSavedHelp, sessions_handler, ctx_ptr(sd));
    c->column = column_field(1, 1);
    sd->new_folder = c;
  }
  // The list starts at the top of its column, below the name field.
  add_columns(s, 1);
  add_columns(s, 2, {75, 25});
  c = add_session_list(s, nullptr, 0, kSavedHelp, sessions_handler, ctx_ptr(sd));
  c->column = column_field(0, 1);
  c->listbox.height = 7;
  sd->list = c;
  if (!midsession) {
    c = add_button(s, "Load", 'l', kSavedHelp, sessions_handler, ctx_ptr(sd));
    c->column = column_field(1, 1);
    sd->load = c;
  }
  c = add_button(s, "Save", 'v', kSavedHelp, sessions_handler, ctx_ptr(sd));
  c->column = column_field(1, 1);
  sd->save = c;
  if (!midsession) {
    c = add_button(s, "Delete", 'd', kSavedHelp, sessions_handler, ctx_ptr(sd));
    c->column = column_field(1, 1);
    sd->del = c;
  }
  // Back to a single column, which gives the path label the full width for long names.
  add_columns(s, 1);
  sd->path_label = add_path_label(s, "Path", kSavedHelp);

  s = box_get_set(box, "Session", "otheropts", nullptr);
  add_radio_buttons(s, "Close window on exit:", 'w', 4, "session.coe:config-closeonexit",
                    std_radio_handler, CFG_AT(CloseOnExit),
                    {{"Always", 0, FORCE_ON}, {"Never", 0, FORCE_OFF},
                     {"Only on clean exit", 0, AUTO}});

  // Session/Logging.
  box_set_title(box, "Session/Logging", "Options controlling session logging");
  // Before a session starts the protocol can still be changed, so the SSH choices are offered
  // whatever it is now. Midsession it is fixed, and they appear for SSH alone.
  bool ssh_logging = !midsession || protocol == PROT_SSH;
  s = box_get_set(box, "Session/Logging", "main", nullptr);
  // The SSH kinds must stay last, because without SSH logging just the first three entries are
  // passed on. A Telnet session midsession thus gets the values 0, 1 and 2.
  RadioButton kinds[] = {{"None", 't', 0},
                         {"Printable output", 'p', 1},
                         {"All session output", 'l', 2},
                         {"SSH packets", 's', 3},
                         {"SSH packets and raw data", 'r', 4}};
  add_radio_buttons(s, "Session logging:", 0, 2, "logging.main:config-logging", logtype_handler,
                    CFG_AT(LogType), std::span<const RadioButton>(kinds, ssh_logging ? 5 : 3));
  add_file_selector(s, "Log file name:", 'f', nullptr, true, "Select session log file name",
                    "logging.filename:config-logfilename", std_filesel_handler,
                    CFG_AT(LogFileName));
  add_text(s,
           "(Log file name can contain &Y, &M, &D for date, &T for time, and &H for host name)",
           "logging.filename:config-logfilename");
  add_radio_buttons(s, "What to do if the log file already exists:", 'e', 1,
                    "logging.exists:config-logfileexists", std_radio_handler,
                    CFG_AT(LogFileClash),
                    {{"Always overwrite it", 0, 1},
                     {"Always append to the end of it", 0, 0},
                     {"Ask the user every time", 0, -1}});
  add_checkbox(s, "Flush log file frequently", 'u', "logging.flush:config-logflush",
               std_checkbox_handler, CFG_AT(LogFlush));
  if (ssh_logging) {
    s = box_get_set(box, "Session/Logging", "ssh", "Options specific to SSH packet logging");
    add_checkbox(s, "Omit known password fields", 'k', "logging.ssh.omitpassword:config-logssh",
                 std_checkbox_handler, CFG_AT(SSHLogOmitPasswords));
    add_checkbox(s, "Omit session data", 'd', "logging.ssh.omitdata:config-logssh",
                 std_checkbox_handler, CFG_AT(SSHLogOmitData));
  }
  (void)config_tag;
}

}  // namespace panels

// Builds the common panels. Additions that look up controls by label, such as
// setup_platform_config_box, have to come after this call.
void setup_config_box(ControlBox* box, bool midsession, int protocol, int config_tag,
                      PanelServices* services) {
  panels::setup_session_panels(box, midsession, protocol, config_tag, services);
  panels::setup_terminal_panels(box, midsession, protocol, config_tag, services);
  panels::setup_window_panels(box, midsession, protocol, config_tag, services);
  panels::setup_connection_panels(box, midsession, protocol, config_tag, services);
  panels::setup_ssh_panels(box, midsession, protocol, config_tag, services);
}
