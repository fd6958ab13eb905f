// -cleanup and -cleanup-during-uninstall: remove everything the program
// keeps for the current user, after asking.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "config/store.h"
#include "crypto/random.h"
#include "frontend/startup.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

constexpr const char* kCleanupText =
    "This procedure will remove ALL Registry entries\n"
    "associated with %s, and will also remove\n"
    "the random seed file. (This only affects the\n"
    "currently logged-in user.)\n"
    "\n"
    "THIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\n"
    "Are you really sure you want to continue?";

constexpr const char* kUninstallText =
    "Remove saved sessions and random seed file?\n"
    "\n"
    "If you hit Yes, ALL Registry entries associated\n"
    "with %s will be removed, as well as the\n"
    "random seed file. THIS PROCESS WILL\n"
    "DESTROY YOUR SAVED SESSIONS.\n"
    "(This only affects the currently logged-in user.)\n"
    "\n"
    "If you hit No, uninstallation will proceed, but\n"
    "saved sessions etc will be left on the machine.";

}  // namespace

void run_cleanup(bool during_uninstall) {
  char* text = text_format(during_uninstall ? kUninstallText : kCleanupText, kAppName);
  char* caption = text_format(during_uninstall ? "%s Uninstallation" : "%s Warning", kAppName);
  int answer = message_box_with_help(text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, 4);
  mem_free(text);
  mem_free(caption);
  if (answer == IDYES) {
    // The seed file first: its location may be named by a value that the
    // registry clean-up removes.
    seed_delete_all();
    store_cleanup_all();
  }
}
