// The host-key and weak-algorithm questions under Wine, read with the UI
// probe: the exact texts, captions, buttons and defaults, the help context
// each box carries, and what each answer leaves in a private host-key cache
// in the (Wine) registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frontend/dialogs/dialogs.h"
#include "ssh/hostkeys.h"
#include "tests/win32/uiprobe.h"

namespace {

// The boxes are opened by threads of the test program itself, so the probe looks for windows under
// this process's own ID.
DWORD self() { return GetCurrentProcessId(); }

// Runs a blocking question on a second thread, leaving the test thread free to find the box and
// press its buttons. The destructor joins, so the end of the enclosing block waits until the
// question has been answered; only after that may the test read what the thread wrote.
class ModalThread {
 public:
  template <typename F>
  explicit ModalThread(F f) : t_(f) {}
  ~ModalThread() { t_.join(); }

 private:
  std::thread t_;
};

// Written on the box's thread and read by the test after the join, which is why they need no lock.
// A help value of -1 means that recording_box has not been called.
int g_help = -1;
unsigned g_style = 0;
// Handed to verify_host_key_box as its way of showing a message box. It notes the help context and
// style, then shows a real box so that the probe has a window to read, and passes the pressed
// button's ID back.
int recording_box(const char* text, const char* caption, unsigned style, int help) {
  g_help = help;
  g_style = style;
  return MessageBoxA(nullptr, text, caption, style);
}

// The process ID in the path keeps test programs running at the same time out of each other's
// cache. The string is static, so pointers from c_str() stay valid between calls.
std::string cache_path() {
  static std::string p = "Software\\MorvaTest\\HostKeys" + std::to_string(GetCurrentProcessId());
  return p;
}

// The result is ignored on purpose: before a first run there is no key to delete.
void remove_cache() { RegDeleteTreeA(HKEY_CURRENT_USER, cache_path().c_str()); }

// The fingerprint is a fixed text passed in beside the key, so it is the same for kKey and
// kOtherKey, and both expected texts below must repeat it exactly.
const char* kFp = "ssh-rsa 2048 aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99";
const char* kKey = "0x10001,0xc0ffee";
const char* kOtherKey = "0x10001,0xdecaf";

const std::string kNewText =
    "The server's host key is not cached in the registry. You\n"
    "have no guarantee that the server is the computer you\n"
    "think it is.\n"
    "The server's rsa2 key fingerprint is:\n"
    "ssh-rsa 2048 aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99\n"
    "If you trust this host, hit Yes to add the key to\n"
    "Morva's cache and carry on connecting.\n"
    "If you want to carry on connecting just once, without\n"
    "adding the key to the cache, hit No.\n"
    "If you do not trust this host, hit Cancel to abandon the\n"
    "connection.\n";

const std::string kChangedText =
    "WARNING - POTENTIAL SECURITY BREACH!\n"
    "\n"
    "The server's host key does not match the one Morva has\n"
    "cached in the registry. This means that either the\n"
    "server administrator has changed the host key, or you\n"
    "have actually connected to another computer pretending\n"
    "to be the server.\n"
    "The new rsa2 key fingerprint is:\n"
    "ssh-rsa 2048 aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99\n"
    "If you were expecting this change and trust the new key,\n"
    "hit Yes to update Morva's cache and continue connecting.\n"
    "If you want to carry on connecting but without updating\n"
    "the cache, hit No.\n"
    "If you want to abandon the connection completely, hit\n"
    "Cancel. Hitting Cancel is the ONLY guaranteed safe\n"
    "choice.\n";

// Answers one host-key question with `press` (null: close the box) and
// checks what it showed; answers -2 if no box came.
int answer_host_key(const char* key, const char* press, const std::string& want_text,
                    int want_help) {
  // Neither -1 nor the -2 returned below is an answer that the tests expect, so a missing box
  // cannot pass for a refusal (0) or an acceptance (1).
  int answer = -1;
  g_help = -1;
  {
    ModalThread run([&] {
      answer = verify_host_key_box("host name", 2222, "rsa2", key, kFp, recording_box,
                                   cache_path().c_str());
    });
    HWND box = uiprobe::wait_for_window(self(), "Morva Security Alert", 5000);
    EXPECT_NE(box, nullptr);
    if (!box) return -2;
    uiprobe::MessageBoxContent content;
    EXPECT_TRUE(uiprobe::read_message_box(box, &content));
    EXPECT_EQ(content.text, want_text);
    EXPECT_EQ(content.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    // The low four bits of a button's style hold its type. Cancel must be the default push button,
    // so that a stray Enter refuses the key.
    EXPECT_EQ(GetWindowLongA(GetDlgItem(box, IDCANCEL), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
    if (press)
      EXPECT_TRUE(uiprobe::press_button(box, press));
    else
      uiprobe::close_window(box);
  }
  // The block above has ended and joined the thread, so the recorded values and the answer are
  // final here.
  EXPECT_EQ(g_help, want_help);
  // The mask drops the button and default-button bits, leaving only the icon to compare.
  EXPECT_EQ(g_style & MB_ICONMASK, unsigned(MB_ICONWARNING));
  return answer;
}

// The steps share one cache and their order matters: Yes comes last because, once the key is
// stored, no box appears for answer_host_key to find.
TEST(HostKeyQuestion, NewKeyAnswers) {
  remove_cache();
  // Cancel refuses and stores nothing; No accepts once; Yes stores.
  EXPECT_EQ(answer_host_key(kKey, "Cancel", kNewText, 1), 0);
  EXPECT_EQ(hostkey_check("host name", 2222, "rsa2", kKey, cache_path().c_str()),
            HostKeyStatus::NotCached);
  EXPECT_EQ(answer_host_key(kKey, nullptr, kNewText, 1), 0);  // closed: refused
  EXPECT_EQ(answer_host_key(kKey, "No", kNewText, 1), 1);
  // No and Yes both return 1; only the state of the cache tells them apart.
  EXPECT_EQ(hostkey_check("host name", 2222, "rsa2", kKey, cache_path().c_str()),
            HostKeyStatus::NotCached);
  EXPECT_EQ(answer_host_key(kKey, "Yes", kNewText, 1), 1);
  EXPECT_EQ(hostkey_check("host name", 2222, "rsa2", kKey, cache_path().c_str()),
            HostKeyStatus::Match);
  // Known and unchanged: no box at all.
  EXPECT_EQ(verify_host_key_box("host name", 2222, "rsa2", kKey, kFp, recording_box,
                                cache_path().c_str()),
            1);
  // The value is where other readers expect it.
  HKEY k;
  ASSERT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, cache_path().c_str(), &k), ERROR_SUCCESS);
  char buf[64] = {};
  DWORD len = sizeof buf, type = 0;
  // The value name is key type, port and host, as in rsa2@2222:host%20name, with the space in the
  // host name escaped as %20.
  EXPECT_EQ(RegQueryValueExA(k, "rsa2@2222:host%20name", nullptr, &type,
                             reinterpret_cast<BYTE*>(buf), &len),
            ERROR_SUCCESS);
  EXPECT_STREQ(buf, kKey);
  RegCloseKey(k);
  remove_cache();
}

TEST(HostKeyQuestion, ChangedKeyAnswers) {
  remove_cache();
  // A different key stored for the same host, port and type turns the question into the
  // changed-key one, with help context 2 instead of 1.
  hostkey_store("host name", 2222, "rsa2", kKey, cache_path().c_str());
  EXPECT_EQ(answer_host_key(kOtherKey, "Cancel", kChangedText, 2), 0);
  EXPECT_EQ(answer_host_key(kOtherKey, "No", kChangedText, 2), 1);
  // No left the old key: the next connection asks again.
  EXPECT_EQ(hostkey_check("host name", 2222, "rsa2", kOtherKey, cache_path().c_str()),
            HostKeyStatus::Changed);
  EXPECT_EQ(answer_host_key(kOtherKey, "Yes", kChangedText, 2), 1);
  EXPECT_EQ(hostkey_check("host name", 2222, "rsa2", kOtherKey, cache_path().c_str()),
            HostKeyStatus::Match);
  remove_cache();
}

TEST(WeakAlgorithmQuestion, TextButtonsAndAnswers) {
  struct Case {
    const char* kind;
    std::string name;
    const char* press;
    int answer;
  } cases[] = {
      {"key-exchange algorithm", "diffie-hellman-group1-sha1", "Yes", 1},
      {"client-to-server cipher", "arcfour128", "No", 0},
      {"server-to-client cipher", std::string(70, 'x'), "Yes", 1},
      {"cipher", "des", "No", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // The box shows at most 64 characters of the name: the row of 70 x's must appear as 64, while
    // arcfour128 appears whole.
    std::string shown = c.name.substr(0, 64);
    std::string want = std::string("The first ") + c.kind + " supported by the server\nis " + shown +
                       ", which is below the configured\nwarning threshold.\n"
                       "Do you want to continue with this connection?\n";
    int answer = -1;
    {
      ModalThread run([&] { answer = confirm_weak_algorithm_box(c.kind, c.name.c_str()); });
      HWND box = uiprobe::wait_for_window(self(), "Morva Security Alert", 5000);
      ASSERT_NE(box, nullptr);
      uiprobe::MessageBoxContent content;
      ASSERT_TRUE(uiprobe::read_message_box(box, &content));
      EXPECT_EQ(content.text, want);
      EXPECT_EQ(content.buttons, (std::vector<std::string>{"Yes", "No"}));
      // No is the default here, so Enter declines the weak algorithm.
      EXPECT_EQ(GetWindowLongA(GetDlgItem(box, IDNO), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
      if (c.press)
        ASSERT_TRUE(uiprobe::press_button(box, c.press));
      else
        uiprobe::send_key(box, VK_ESCAPE);
    }
    EXPECT_EQ(answer, c.answer);
  }
}

}  // namespace
