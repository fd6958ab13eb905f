// The security questions of an SSH connection: whether to trust a host key
// the cache does not know or knows differently, and whether to go on with an
// algorithm ranked below the user's warning line.
#include <windows.h>

#include "frontend/dialogs/dialogs.h"
#include "ssh/hostkeys.h"
#include "transport/network.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// Asks the user about a doubtful key or algorithm and returns 1 to go on or 0 to stop.
// verify_host_key_box checks the key against the cache first and shows a box only when the key is
// missing or changed; Yes also stores it. The box function and the cache path can be replaced by
// the caller, and null picks plain_box and the standard path. plain_box fits the replaceable
// signature but ignores the help number.
int plain_box(const char* text, const char* caption, unsigned style, int) {
  return MessageBoxA(nullptr, text, caption, style);
}

}  // namespace

int verify_host_key_box(const char* host, int port, const char* key_type, const char* key_text,
                        const char* fingerprint, MessageBoxWithHelpFn show,
                        const char* cache_path) {
  if (!show) show = plain_box;
  if (!cache_path) cache_path = kHostKeyCachePath;
  HostKeyStatus st = hostkey_check(host, port, key_type, key_text, cache_path);
  if (st == HostKeyStatus::Match) return 1;
  char* text;
  int help;
  if (st == HostKeyStatus::Changed) {
    text = text_format(
        "WARNING - POTENTIAL SECURITY BREACH!\n"
        "\n"
        "The server's host key does not match the one %s has\n"
        "cached in the registry. This means that either the\n"
        "server administrator has changed the host key, or you\n"
        "have actually connected to another computer pretending\n"
        "to be the server.\n"
        "The new %s key fingerprint is:\n"
        "%s\n"
        "If you were expecting this change and trust the new key,\n"
        "hit Yes to update %s's cache and continue connecting.\n"
        "If you want to carry on connecting but without updating\n"
        "the cache, hit No.\n"
        "If you want to abandon the connection completely, hit\n"
        "Cancel. Hitting Cancel is the ONLY guaranteed safe\n"
        "choice.\n",
        "Morva", key_type, fingerprint, "Morva");
    help = 2;
  } else if (st == HostKeyStatus::NotCached) {
    text = text_format(
        "The server's host key is not cached in the registry. You\n"
        "have no guarantee that the server is the computer you\n"
        "think it is.\n"
        "The server's %s key fingerprint is:\n"
        "%s\n"
        "If you trust this host, hit Yes to add the key to\n"
        "%s's cache and carry on connecting.\n"
        "If you want to carry on connecting just once, without\n"
        "adding the key to the cache, hit No.\n"
        "If you do not trust this host, hit Cancel to abandon the\n"
        "connection.\n",
        key_type, fingerprint, "Morva");
    help = 1;
  } else {
    // A result other than match, changed or not cached refuses the connection without a question.
    return 0;
  }
  // MB_DEFBUTTON3 makes Cancel the default, so a stray Enter abandons the connection instead of
  // accepting the key.
  int button = show(text, "Morva Security Alert",
                    MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3, help);
  mem_free(text);
  if (button == IDYES) {
    hostkey_store(host, port, key_type, key_text, cache_path);
    return 1;
  }
  // No goes on as well but leaves the cache as it was. Cancel gives 0, and so does a box that
  // could not be shown, because MessageBoxA then returns 0.
  return button == IDNO ? 1 : 0;
}

// Returns 1 for Yes alone, and No is the default button. The format cuts the name at 64
// characters. net_reselect_all runs after the box has closed, whatever the answer.
int confirm_weak_algorithm_box(const char* kind, const char* name) {
  char* text = text_format(
      "The first %s supported by the server\n"
      "is %.64s, which is below the configured\n"
      "warning threshold.\n"
      "Do you want to continue with this connection?\n",
      kind, name);
  int button = MessageBoxA(nullptr, text, "Morva Security Alert",
                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  mem_free(text);
  net_reselect_all();
  return button == IDYES ? 1 : 0;
}
