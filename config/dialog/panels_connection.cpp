// The Connection panels: TCP options, keepalives, the login script, data
// sent to the server, the proxy, the serial line with its modem, Telnet and
// Rlogin.
#include <climits>
#include <cstring>
#include <string>

#include "config/dialog/panels_internal.h"
#include "util/texts.h"

namespace panels {
namespace {

// ---- environment variables -----------------------------------------------------

struct EnvData {
  // The five controls that share this block as their context, so a press of Add or Remove can
  // reach the text boxes and the list. The pointers are filled in while the panel is built, and
  // the handler relies on all of them being set before its first event.
  Control* var = nullptr;
  Control* value = nullptr;
  Control* add = nullptr;
  Control* remove = nullptr;
  Control* list = nullptr;
};

// One handler serves all five environment controls and tells them apart by comparing ctrl with the
// pointers in EnvData. Only three pairs do anything: the list on refresh, and each button on its
// action. Edits in the two text boxes fall through, because nothing is stored until Add is
// pressed.
void env_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* ed = static_cast<EnvData*>(ctrl->context.p);
  char* env = cfg->Environment;
  constexpr size_t kSize = sizeof cfg->Environment;
  if (ctrl == ed->list && event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // Rows are added in stored order, so list row i is entry i of the settings. Removal depends on
    // that match. The loop ends at the first index for which list_entry gives null.
    for (int i = 0; const char* e = list_entry(env, kSize, i); i++) dlg->list_add(ctrl, e);
    dlg->update_done(ctrl);
  } else if (ctrl == ed->add && event == EVENT_ACTION) {
    char entry[kSize];
    // One byte is held back for the tab. The name then has at most kSize - 2 characters, the tab
    // lands at index kSize - 2 at the latest, and at least one byte is left for the terminator of
    // the value.
    dlg->edit_get(ed->var, entry, kSize - 1);
    if (!*entry) {
      dlg->beep();
      return;
    }
    size_t n = std::strlen(entry);
    // The tab overwrites the terminator of the name, and the value is read in directly behind it,
    // so "TERM" and "xterm" become "TERM", a tab and "xterm" in a single buffer.
    entry[n++] = '\t';
    dlg->edit_get(ed->value, entry + n, kSize - n);
    // entry[n] is the first character of the value, so this refuses an empty value. A name so long
    // that it leaves no room for a value ends here too.
    if (!entry[n]) {
      dlg->beep();
      return;
    }
    // The settings are changed before the list on screen. When the entry is not accepted, the list
    // gains no row and both text boxes keep what was typed, so the user can remove something and
    // press Add again.
    if (!list_append(env, kSize, entry)) {
      dlg->error_box("Environment too big");
      return;
    }
    dlg->list_add(ed->list, entry);
    dlg->edit_set(ed->var, "");
    dlg->edit_set(ed->value, "");
  } else if (ctrl == ed->remove && event == EVENT_ACTION) {
    int i = dlg->list_index(ed->list);
    const char* e = list_entry(env, kSize, i);
    if (i < 0 || !e) {
      dlg->beep();
      return;
    }
    // The text is copied first because it is still needed after the list on screen changes, and
    // because it comes from the settings block that the last step alters.
    std::string entry = e;
    dlg->list_delete(ed->list, i);
    // The entry goes back into the text boxes, so removing and adding again works as editing. With
    // "TERM", tab, "xterm" the tab is at 4, giving the name from 0 to 3 and the value from 5.
    // Without a tab the whole entry becomes the name and the value is empty.
    size_t tab = entry.find('\t');
    dlg->edit_set(ed->var, entry.substr(0, tab).c_str());
    dlg->edit_set(ed->value, tab == std::string::npos ? "" : entry.c_str() + tab + 1);
    // Uses the same index as the list_delete above. Both must go together, or later rows would no
    // longer line up with the stored entries.
    list_remove(env, kSize, i);
  }
}

// ---- proxy -----------------------------------------------------------------------

enum ProxyMethod : int {
  // These numbers are the values of the radio buttons and are stored as they are in
  // cfg->ProxyMethod, so renumbering one changes the meaning of settings that already hold it.
  PROXY_NONE = 0,
  PROXY_SOCKS4 = 1,
  PROXY_SOCKS5 = 2,
  PROXY_HTTP = 3,
  PROXY_TELNET = 4,
  // None of the buttons built in this function's panel carries this value, but the field rules
  // below already cover it for a button appended to the group.
  PROXY_LOCAL = 5
};

// Which fields a proxy type uses: none at all without a proxy; no password
// for SOCKS 4; the command only for the Telnet and local proxies.
enum ProxyField { PF_ADDRESS, PF_PASSWORD, PF_COMMAND };

bool proxy_field_used(int method, ProxyField f) {
  if (method == PROXY_NONE) return false;
  switch (f) {
    case PF_ADDRESS: return true;
    case PF_PASSWORD: return method != PROXY_SOCKS4;
    case PF_COMMAND: return method == PROXY_TELNET || method == PROXY_LOCAL;
  }
  // Reached only when f is none of the named fields; such a field counts as used.
  return true;
}

// The fields keep their members as contexts; the member tells which proxy
// types use the field.
ProxyField proxy_field_use(intptr_t member) {
  // Compares byte positions within SessionConfig, which is why a proxy field must keep its member
  // offset as its context and cannot point to a private block.
  if (member == static_cast<intptr_t>(offsetof(SessionConfig, ProxyPassword))) return PF_PASSWORD;
  if (member == static_cast<intptr_t>(offsetof(SessionConfig, ProxyTelnetCommand)))
    return PF_COMMAND;
  // Everything else, such as host, port, exclusions, DNS choice and user name, follows the address
  // rule and is enabled with any proxy type. A new field that only some types use needs its own
  // test above.
  return PF_ADDRESS;
}

// Wraps the standard handlers: a refresh first sets whether the field is enabled for the current
// proxy type, then every event goes on to the standard handler for the control's kind. The
// standard handlers find the member through the same context word.
void proxy_field_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  if (event == EVENT_REFRESH)
    dlg->control_enable(ctrl, proxy_field_used(cfg->ProxyMethod, proxy_field_use(ctrl->context.i)));
  switch (ctrl->kind) {
    case CTRL_CHECKBOX: std_checkbox_handler(ctrl, dlg, cfg, event); break;
    case CTRL_RADIO: std_radio_handler(ctrl, dlg, cfg, event); break;
    default: std_editbox_handler(ctrl, dlg, cfg, event); break;
  }
}

// Collects the fields whose enabled state has to follow the proxy type. The controls belong to the
// box; this holds only pointers to them.
struct ProxyData {
  std::vector<Control*> fields;
};

// Shows and stores the proxy type. A refresh leaves the dependent fields alone, since each sets
// its own state in its own refresh; a change by the user has to update them from here.
void proxy_type_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* pd = static_cast<ProxyData*>(ctrl->context.p);
  if (event == EVENT_REFRESH) {
    // Stays -1 when no button carries the stored value, which leaves the whole group unchecked
    // instead of showing a type that is not set. If two buttons had the same value, the first
    // would win.
    int which = -1;
    for (int i = 0; i < ctrl->radio.nbuttons; i++)
      if (which < 0 && ctrl->radio.values[i] == cfg->ProxyMethod) which = i;
    dlg->radio_set(ctrl, which);
  } else if (event == EVENT_VALCHANGE) {
    int i = dlg->radio_get(ctrl);
    // An index outside the group falls back to the first button, which keeps the array access
    // below in bounds.
    if (i < 0 || i >= ctrl->radio.nbuttons) i = 0;
    // Stored before the loop, because the loop reads the new type from cfg. Choosing SOCKS 4
    // stores 1, after which the password and command boxes are disabled and the other fields
    // enabled.
    cfg->ProxyMethod = ctrl->radio.values[i];
    for (Control* f : pd->fields)
      dlg->control_enable(f, proxy_field_used(cfg->ProxyMethod, proxy_field_use(f->context.i)));
  }
}

// ---- serial line -------------------------------------------------------------------

struct SerialChoice {
  // The label is what the list shows; the id is what goes into the settings.
  const char* label;
  int id;
};
struct SerialSetting {
  // Byte position in SessionConfig of the int that the drop-down edits.
  intptr_t member;
  const SerialChoice* choices;
  // Number of entries in choices. It is written by hand where the settings are defined, so it must
  // be changed together with the table.
  int count;
};

constexpr SerialChoice kBaudRates[] = {
    {"300", 300},     {"600", 600},     {"1200", 1200},   {"2400", 2400},
    {"4800", 4800},   {"7200", 7200},   {"9600", 9600},   {"14400", 14400},
    {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200}};
constexpr SerialChoice kDataBits[] = {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
constexpr SerialChoice kParities[] = {{"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4}};
// The ids are codes and not the number of stop bits: "1" is stored as 0, "1.5" as 1 and "2" as 2.
constexpr SerialChoice kStopBits[] = {{"1", 0}, {"1.5", 1}, {"2", 2}};
constexpr SerialChoice kFlowControls[] = {{"None", 0}, {"RTS/CTS", 1}, {"XON/XOFF", 2}};

// Drives all the serial drop-downs; the SerialSetting in the context supplies the member and its
// table, so a further drop-down needs only a new table and setting.
void serial_setting_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* ss = static_cast<const SerialSetting*>(ctrl->context.p);
  int* member = cfg_member<int>(cfg, ss->member);
  if (event == EVENT_REFRESH) {
    dlg->update_start(ctrl);
    dlg->list_clear(ctrl);
    // A stored value that is not in the table selects the first row but is not overwritten. With a
    // baud rate of 110 the list shows "300", and the setting stays 110 until the user picks an
    // entry.
    int select = 0;
    for (int i = 0; i < ss->count; i++) {
      dlg->list_add_with_id(ctrl, ss->choices[i].label, ss->choices[i].id);
      if (ss->choices[i].id == *member) select = i;
    }
    dlg->list_select(ctrl, select);
    dlg->update_done(ctrl);
  } else if (event == EVENT_SELCHANGE || event == EVENT_VALCHANGE) {
    // With no row selected the index is -1 and the setting keeps its value. Otherwise the id
    // attached during the refresh is stored, so neither the label nor the row number matters.
    int i = dlg->list_index(ctrl);
    if (i >= 0) *member = dlg->list_id(ctrl, i);
  }
}

struct DialingData {
  Control* use_rules = nullptr;
  Control* mode = nullptr;
  Control* prefix = nullptr;
};

void dialing_rules_handler(Control* ctrl, DialogOps* dlg, SessionConfig* cfg, int event) {
  auto* dd = static_cast<DialingData*>(ctrl->context.p);
  if (event == EVENT_REFRESH)
    dlg->checkbox_set(ctrl, cfg->SerialUseWindowsLocations != 0);
  else if (event == EVENT_VALCHANGE)
    cfg->SerialUseWindowsLocations = dlg->checkbox_get(ctrl) ? 1 : 0;
  else
    return;
  // Runs after a refresh as well as after a change, so the two controls are right when the panel
  // opens and when the box is ticked. Ticking stores 1, own becomes false, and dialing mode and
  // prefix are disabled.
  bool own = cfg->SerialUseWindowsLocations == 0;
  dlg->control_enable(dd->mode, own);
  dlg->control_enable(dd->prefix, own);
}

// Adds an edit box over an int member and limits it to lo to hi. Without the range call the field
// would accept anything from -2147483648 to 2147483647. A number outside the limits is not stored
// and the setting keeps its old value.
Control* number_box(ControlSet* s, const char* label, char shortcut, int width, const char* help,
                    ControlContext member, double lo, double hi) {
  Control* c = add_edit_box(s, label, shortcut, width, help, std_editbox_handler, member, kInt);
  edit_set_range(c, lo, hi);
  return c;
}

}  // namespace

// Builds the panels in order, with s always the set being filled. Controls appear in the order
// they are added, and add_columns affects only those that follow, so moving a call can change the
// layout. With midsession true only the keepalive group remains, plus the dialing and modem groups
// for a serial session or the keyboard options for a Telnet one.
void setup_connection_panels(ControlBox* box, bool midsession, int protocol, int config_tag,
                             PanelServices* services) {
  box_set_title(box, "Connection", "Options controlling the connection");
  ControlSet* s;
  Control* c;
  if (!midsession) {
    s = box_get_set(box, "Connection", "tcp", "Low-level TCP connection options");
    add_checkbox(s, "Disable Nagle's algorithm (TCP_NODELAY option)", 'n',
                 "connection.nodelay:config-nodelay", std_checkbox_handler, CFG_AT(TCPNoDelay));
    add_checkbox(s, "Enable TCP keepalives (SO_KEEPALIVE option)", 'p',
                 "connection.tcpkeepalive:config-tcp-keepalives", std_checkbox_handler,
                 CFG_AT(TCPKeepalives));
    s = box_get_set(box, "Connection", "ipversion", "Internet protocol version");
    // The group has neither a label nor a shortcut of its own, so the shortcut of each button is
    // used.
    add_radio_buttons(s, nullptr, 0, 3, "connection.ipversion:config-address-family",
                      std_radio_handler, CFG_AT(AddressFamily),
                      {{"Auto", 'u', 0}, {"IPv4", '4', 1}, {"IPv6", '6', 2}});
    s = box_get_set(box, "Connection", "script", "Login script options");
    add_checkbox(s, "Enable chat-script processing", 'e', "connection.script:config-connection-script",
                 std_checkbox_handler, CFG_AT(SecondaryLogin));
    // std_editbox_handler takes the position of the member from the first context and its size
    // from the second, so both must name the same member. The same holds for the other text fields
    // below.
    add_edit_box(s, "Script:", 'i', 84, "connection.script:config-connection-script",
                 std_editbox_handler, CFG_AT(SecondaryLoginScript), CFG_TEXT(SecondaryLoginScript));
  }
  // Offered in every dialog: the keepalive interval is one of the settings a
  // running session takes up at once.
  s = box_get_set(box, "Connection", "keepalive", "Sending of null packets to keep session active");
  // The lower limit of 0 keeps the "off" value reachable and refuses negative intervals; the upper
  // one is the most an int member can hold.
  number_box(s, "Seconds between keepalives (0 to turn off)", 'k', 20,
             "connection.keepalive:config-keepalive", CFG_AT(PingInterval), 0, INT_MAX);

  if (!midsession) {
    box_set_title(box, "Connection/Data", "Data to send to the server");
    s = box_get_set(box, "Connection/Data", "login", "Login details");
    add_edit_box(s, "Auto-login username", 'u', 50, "connection.username:config-username",
                 std_editbox_handler, CFG_AT(UserName), CFG_TEXT(UserName));
    s = box_get_set(box, "Connection/Data", "term", "Terminal details");
    add_edit_box(s, "Terminal-type string", 't', 50, "connection.termtype:config-termtype",
                 std_editbox_handler, CFG_AT(TerminalType), CFG_TEXT(TerminalType));
    add_edit_box(s, "Terminal speeds", 's', 50, "connection.termspeed:config-termspeed",
                 std_editbox_handler, CFG_AT(TerminalSpeed), CFG_TEXT(TerminalSpeed));
    s = box_get_set(box, "Connection/Data", "env", "Environment variables");
    // A local array is enough here, because the add functions copy their texts into the box.
    constexpr char kEnvHelp[] = "telnet.environ:config-environ";
    // Allocated in the box because the handlers use it long after this function has returned; it
    // is destroyed together with the box.
    auto* ed = box_new_private<EnvData>(box);
    add_columns(s, 2, {80, 20});
    ed->var = add_edit_box(s, "Variable", 'v', 60, kEnvHelp, env_handler, ctx_ptr(ed), kNone);
    ed->var->column = column_field(0, 1);
    ed->value = add_edit_box(s, "Value", 'l', 60, kEnvHelp, env_handler, ctx_ptr(ed), kNone);
    ed->value->column = column_field(0, 1);
    // The buttons go into the narrow second column, beside the two text boxes in the first.
    ed->add = add_button(s, "Add", 'd', kEnvHelp, env_handler, ctx_ptr(ed));
    ed->add->column = column_field(1, 1);
    ed->remove = add_button(s, "Remove", 'r', kEnvHelp, env_handler, ctx_ptr(ed));
    ed->remove->column = column_field(1, 1);
    // Back to one column, so that the list below takes the full width.
    add_columns(s, 1);
    ed->list = add_list_box(s, nullptr, 0, kEnvHelp, env_handler, ctx_ptr(ed));
    ed->list->listbox.height = 3;
    // Two text columns, matching the name, tab and value form of the entries that env_handler
    // adds.
    listbox_set_columns(s, ed->list, {30, 70});

    box_set_title(box, "Connection/Proxy", "Options controlling proxy usage");
    s = box_get_set(box, "Connection/Proxy", "basics", nullptr);
    auto* pd = box_new_private<ProxyData>(box);
    // The group has the shortcut 't', so the buttons carry 0. Their last value is what
    // proxy_type_handler stores, so the order of the buttons is free.
    add_radio_buttons(s, "Proxy type:", 't', 3, "proxy.type:config-proxy-type", proxy_type_handler,
                      ctx_ptr(pd),
                      {{"None", 0, PROXY_NONE},
                       {"SOCKS 4", 0, PROXY_SOCKS4},
                       {"SOCKS 5", 0, PROXY_SOCKS5},
                       {"HTTP", 0, PROXY_HTTP},
                       {"Telnet", 0, PROXY_TELNET}});
    // Registers a control with the proxy type handler and returns it for further changes. A proxy
    // field added without it would not be enabled or disabled when the user picks another type,
    // only at its next refresh.
    auto field = [&](Control* f) {
      pd->fields.push_back(f);
      return f;
    };
    add_columns(s, 2, {80, 20});
    c = field(add_edit_box(s, "Proxy hostname", 'y', 100, "proxy.main:config-proxy",
                           proxy_field_handler, CFG_AT(ProxyHost), CFG_TEXT(ProxyHost)));
    c->column = column_field(0, 1);
    c = field(add_edit_box(s, "Port", 'p', 100, "proxy.main:config-proxy", proxy_field_handler,
                           CFG_AT(ProxyPort), kInt));
    c->column = column_field(1, 1);
    // Port numbers have 16 bits, and 0 is refused because it cannot be connected to.
    edit_set_range(c, 1, 65535);
    add_columns(s, 1);
    field(add_edit_box(s, "Exclude Hosts/IPs", 'e', 100, "proxy.exclude:config-proxy-exclude",
                       proxy_field_handler, CFG_AT(ProxyExcludeList), CFG_TEXT(ProxyExcludeList)));
    field(add_checkbox(s, "Consider proxying local host connections", 'x',
                       "proxy.exclude:config-proxy-exclude", proxy_field_handler,
                       CFG_AT(ProxyLocalhost)));
    field(add_radio_buttons(s, "Do DNS name lookup at proxy end:", 'd', 3,
                            "proxy.dns:config-proxy-dns", proxy_field_handler, CFG_AT(ProxyDNS),
                            {{"No", 0, FORCE_OFF}, {"Auto", 0, AUTO}, {"Yes", 0, FORCE_ON}}));
    field(add_edit_box(s, "Username", 'u', 60, "proxy.auth:config-proxy-auth",
                       proxy_field_handler, CFG_AT(ProxyUsername), CFG_TEXT(ProxyUsername)));
    c = field(add_edit_box(s, "Password", 'w', 60, "proxy.auth:config-proxy-auth",
                           proxy_field_handler, CFG_AT(ProxyPassword), CFG_TEXT(ProxyPassword)));
    c->editbox.password = true;
    // Despite its label, the field is also enabled for PROXY_LOCAL, as proxy_field_used decides.
    field(add_edit_box(s, "Telnet command", 'm', 100, "proxy.command:config-proxy-command",
                       proxy_field_handler, CFG_AT(ProxyTelnetCommand),
                       CFG_TEXT(ProxyTelnetCommand)));
  }

  if (!midsession || protocol == PROT_SERIAL) {
    box_set_title(box, "Connection/Serial", "Options controlling Serial connections");
    // The line settings are left out for a running session, while the dialing group and the modem
    // panel are still built.
    if (!midsession) {
      s = box_get_set(box, "Connection/Serial", "settings", "Serial port settings");
      constexpr char kPortHelp[] = "serial.portsettings:config-portsettings";
      // These are static because the controls keep pointers to them after the function returns.
      // The last number must equal the length of the table.
      static constexpr SerialSetting kBaud{offsetof(SessionConfig, SerialBaudRate), kBaudRates, 12};
      static constexpr SerialSetting kBits{offsetof(SessionConfig, SerialDataBits), kDataBits, 4};
      static constexpr SerialSetting kParity{offsetof(SessionConfig, SerialParity), kParities, 5};
      static constexpr SerialSetting kStop{offsetof(SessionConfig, SerialStopBits), kStopBits, 3};
      static constexpr SerialSetting kFlow{offsetof(SessionConfig, SerialFlowControl),
                                           kFlowControls, 3};
      // The cast is needed only because a context holds a plain void pointer;
      // serial_setting_handler turns it back into a pointer to const and never writes through it.
      auto ptr = [](const SerialSetting& v) { return ctx_ptr(const_cast<SerialSetting*>(&v)); };
      add_drop_down(s, "Baud rate:", 'b', 40, kPortHelp, serial_setting_handler, ptr(kBaud));
      add_drop_down(s, "Data bits:", 'd', 40, kPortHelp, serial_setting_handler, ptr(kBits));
      add_drop_down(s, "Parity:", 'p', 40, kPortHelp, serial_setting_handler, ptr(kParity));
      add_drop_down(s, "Stop bits:", 's', 40, kPortHelp, serial_setting_handler, ptr(kStop));
      add_drop_down(s, "Flow control:", 'f', 40, kPortHelp, serial_setting_handler, ptr(kFlow));
    }
    s = box_get_set(box, "Connection/Serial", "dialing", "Dialing options");
    constexpr char kDialHelp[] = "serial.dialing:config-dialing";
    // Gives the check box handler access to the mode and prefix controls, which are created after
    // it. They must be filled in before the box gets its first event.
    auto* dd = box_new_private<DialingData>(box);
    dd->use_rules = add_checkbox(s, "Use Windows Dialing Rules", 'w', kDialHelp,
                                 dialing_rules_handler, ctx_ptr(dd));
    dd->mode = add_radio_buttons(s, "Dialing Mode", 'm', 2, kDialHelp, std_radio_handler,
                                 CFG_AT(SerialDialMode), {{"Tone", 0, 0}, {"Pulse", 0, 1}});
    dd->prefix = add_edit_box(s, "Prefix to get access to outside line", 'x', 30, kDialHelp,
                              std_editbox_handler, CFG_AT(SerialDialPrefix),
                              CFG_TEXT(SerialDialPrefix));
    number_box(s, "Connect timeout (seconds)", 't', 30, kDialHelp, CFG_AT(SerialDialTimeout), 0,
               INT_MAX);
    // Places attempts and delay side by side in two equal columns; the single column is restored
    // afterwards for the check box.
    add_columns(s, 2, {50, 50});
    c = number_box(s, "Redial attempts", 'r', 30, kDialHelp, CFG_AT(SerialRedialAttempts), 0,
                   INT_MAX);
    c->column = column_field(0, 1);
    c = number_box(s, "Redial delay (sec)", 'e', 30, kDialHelp, CFG_AT(SerialRedialTimeout), 0,
                   INT_MAX);
    c->column = column_field(1, 1);
    add_columns(s, 1);
    add_checkbox(s, "Print modem input/output when dialing", 'i', kDialHelp, std_checkbox_handler,
                 CFG_AT(SerialPrintDialingOutput));

    box_set_title(box, "Connection/Serial/Modem", "Options related to modem dialing");
    struct ModemText {
      const char* label;
      char shortcut;
      ControlContext member;
    };
    s = box_get_set(box, "Connection/Serial/Modem", "modemcommands", "Modem command strings");
    const ModemText commands[] = {
        {"Initialization string", 'i', CFG_AT(SerialModemCommandInit)},
        {"Dial in Tone mode", 't', CFG_AT(SerialModemCommandDialTone)},
        {"Dial in Pulse mode", 'p', CFG_AT(SerialModemCommandDialPulse)},
        {"Hang up", 'u', CFG_AT(SerialModemCommandHangup)},
        {"Return to Command mode", 'm', CFG_AT(SerialModemCommandMode)},
    };
    // The second context is the size of the text member in bytes, terminator included, so 20 must
    // not exceed the size of any member named in the table.
    for (const auto& m : commands)
      add_edit_box(s, m.label, m.shortcut, 50, "serial.modemcommands:config-modemcommands",
                   std_editbox_handler, m.member, ctx_int(20));
    s = box_get_set(box, "Connection/Serial/Modem", "modemresponses", "Modem response strings");
    const ModemText responses[] = {
        {"OK response", 'k', CFG_AT(SerialModemResponseOk)},
        {"ERROR response", 'e', CFG_AT(SerialModemResponseError)},
        {"BUSY response", 'b', CFG_AT(SerialModemResponseBusy)},
        {"NO DIALTONE response", 'd', CFG_AT(SerialModemResponseNoDialtone)},
        {"NO CARRIER response", 'r', CFG_AT(SerialModemResponseNoCarrier)},
        {"CONNECT response", 'n', CFG_AT(SerialModemResponseConnect)},
    };
    // The same size of 20 applies to each response member in this table.
    for (const auto& m : responses)
      add_edit_box(s, m.label, m.shortcut, 50, "serial.modemresponses:config-modemresponses",
                   std_editbox_handler, m.member, ctx_int(20));
  }

  if (!midsession || protocol == PROT_TELNET) {
    box_set_title(box, "Connection/Telnet", "Options controlling Telnet connections");
    s = box_get_set(box, "Connection/Telnet", "protocol", "Telnet protocol adjustments");
    // A running Telnet session is offered only the two keyboard options below, not the environment
    // and negotiation choices.
    if (!midsession) {
      add_radio_buttons(s, "Handling of OLD_ENVIRON ambiguity:", 0, 2,
                        "telnet.oldenviron:config-oldenviron", std_radio_handler, CFG_AT(RFCEnviron),
                        {{"BSD (commonplace)", 'b', 0}, {"RFC 1408 (unusual)", 'f', 1}});
      // Buttons are matched by value and not by position: Passive comes first but stores 1, and
      // Active stores 0.
      add_radio_buttons(s, "Telnet negotiation mode:", 't', 2, "telnet.passive:config-ptelnet",
                        std_radio_handler, CFG_AT(PassiveTelnet),
                        {{"Passive", 0, 1}, {"Active", 0, 0}});
    }
    add_checkbox(s, "Keyboard sends Telnet special commands", 'k',
                 "telnet.specialkeys:config-telnetkey", std_checkbox_handler, CFG_AT(TelnetKey));
    add_checkbox(s, "Return key sends Telnet New Line instead of ^M", 'm',
                 "telnet.newline:config-telnetnl", std_checkbox_handler, CFG_AT(TelnetRet));
  }

  if (!midsession) {
    box_set_title(box, "Connection/Rlogin", "Options controlling Rlogin connections");
    s = box_get_set(box, "Connection/Rlogin", "data", "Data to send to the server");
    add_edit_box(s, "Local username:", 'l', 50, "rlogin.localuser:config-rlogin-localuser",
                 std_editbox_handler, CFG_AT(LocalUserName), CFG_TEXT(LocalUserName));
  }
  (void)config_tag;
  (void)services;
}

}  // namespace panels
