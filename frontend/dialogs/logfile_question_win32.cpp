// The question asked when a session log file already exists, and the
// warning about an old private key file format.
#include <windows.h>

#include <cstdio>

#include "frontend/dialogs/dialogs.h"
#include "terminal/logging.h"
#include "transport/network.h"

namespace {

// Asks what to do with an existing log file, and warns about an old key file format, in modal
// boxes. log_file_asker hands out one shared BoxAsker, whose answer comes back as the return
// value, so the callback passed in is not used. Both boxes call net_reselect_all once they have
// closed.
class BoxAsker final : public LogFileAsker {
 public:
  int ask_log_file_action(const char* filename, QuestionCallback, void*) override {
    return ask_log_file_action_box(filename);
  }
};

}  // namespace

int ask_log_file_action_box(const char* filename) {
  char text[1024];
  // The precision of 260 bounds the name, so the whole question fits the 1024 bytes. A null name
  // shows as empty quotes.
  snprintf(text, sizeof text,
           "The session log file \"%.*s\" already exists.\n"
           "You can overwrite it with a new session log,\n"
           "append your session log to the end of it,\n"
           "or disable session logging for this session.\n"
           "Hit Yes to wipe the file, No to append to it,\n"
           "or Cancel to disable logging.",
           260, filename ? filename : "");
  int answer = MessageBoxA(nullptr, text, "Morva Log to File",
                           MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON3);
  net_reselect_all();
  // Yes gives 2 for overwrite, No gives 1 for append, and Cancel or a failed box gives 0 for no
  // logging.
  if (answer == IDYES) return 2;
  if (answer == IDNO) return 1;
  return 0;
}

LogFileAsker* log_file_asker() {
  static BoxAsker asker;
  return &asker;
}

void warn_old_key_format_box() {
  MessageBoxA(nullptr,
              "You are loading an SSH-2 private key which has an\n"
              "old version of the file format. This means your key\n"
              "file is not fully tamperproof. Future versions of\n"
              "Morva may stop supporting this private key format,\n"
              "so we recommend you convert your key to the new\n"
              "format.\n"
              "\n"
              "You can perform this conversion by loading the key\n"
              "into Haldegen and then saving it again.",
              "Morva Key File Warning", MB_OK);
  net_reselect_all();
}
