// User authentication against scripted server packets: which methods are
// tried in which order, the texts and log lines on the way, the banner and
// every server text stripped of controls, keyboard-interactive rounds
// (including a prompt count the packet cannot hold), the password change,
// agent keys and the key file with its passphrase, the signed data and the
// RFC 8308 / RFC 8332 signature choice.
#include <gtest/gtest.h>

#include <cstring>

#include "auth_fakes.h"
#include "tests/crypto/keyfile_test_util.h"
#include "ssh/ident.h"

namespace {

SshPacket server(uint8_t type) { return SshPacket(type); }

// methods is the comma-separated list of what may be tried next. partial set to true says that the
// last method succeeded but that more is required.
SshPacket failure(const char* methods, bool partial = false) {
  SshPacket p(SSH2_MSG_USERAUTH_FAILURE);
  p.add_string(std::string_view(methods));
  p.add_bool(partial);
  return p;
}

// The same algorithm and blob answer an offer of any key, DSA and Ed25519 included. The tests thus
// rely on a client that takes PK_OK as a yes to its last offer without comparing these fields.
SshPacket pk_ok() {
  SshPacket p(SSH2_MSG_USERAUTH_PK_OK);
  p.add_string(std::string_view("ssh-rsa"));
  p.add_string(std::string_view("blob"));
  return p;
}

struct KiPrompt {
  std::string text;
  bool echo;
};
SshPacket info_request(const std::string& name, const std::string& instr,
                       const std::vector<KiPrompt>& prompts) {
  SshPacket p(SSH2_MSG_USERAUTH_INFO_REQUEST);
  p.add_string(std::string_view(name));
  p.add_string(std::string_view(instr));
  // The language tag, left empty.
  p.add_string(std::string_view(""));
  // The count matches the prompts here. The test for a wrong count has to build its packet by
  // hand.
  p.add_u32(uint32_t(prompts.size()));
  for (auto& k : prompts) {
    p.add_string(std::string_view(k.text));
    p.add_bool(k.echo);
  }
  return p;
}

SshPacket changereq(const std::string& text) {
  SshPacket p(SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ);
  p.add_string(std::string_view(text));
  p.add_string(std::string_view("en"));
  return p;
}

SshPacket banner(const std::string& text) {
  SshPacket p(SSH2_MSG_USERAUTH_BANNER);
  p.add_string(std::string_view(text));
  p.add_string(std::string_view("en"));
  return p;
}

SshPacket ext_info(const std::string& sig_algs) {
  // One extension, a name and its value. The value is the comma-separated list of signature
  // algorithms the server accepts.
  SshPacket p(SSH2_MSG_EXT_INFO);
  p.add_u32(1);
  p.add_string(std::string_view("server-sig-algs"));
  p.add_string(std::string_view(sig_algs));
  return p;
}

// Bytes of the packet the log blanks.
int blanked(const SshPacket& p) {
  // Length fields count as well: a blanked password "secret" gives 4 + 6 = 10.
  int n = 0;
  for (const LogBlank& b : p.blanks()) n += b.len;
  return n;
}

// Takes an rvalue so that the builders above can be passed straight in. as_incoming() turns the
// packet from one being written into one that can be read.
void feed(Ssh2Auth& a, SshPacket&& out) {
  SshPacket in = as_incoming(out);
  a.packet(in);
}

// What a sent USERAUTH_REQUEST asks for, in a line.
std::string summary(SshPacket& sent) {
  // Reads a converted packet and leaves the sent one as it was, so a test can take the summary and
  // still parse the same packet itself.
  SshPacket p = as_incoming(sent);
  if (p.type() == SSH2_MSG_SERVICE_REQUEST) return "service:" + std::string(p.get_text());
  if (p.type() == SSH2_MSG_USERAUTH_INFO_RESPONSE) {
    uint32_t n = p.get_u32();
    // Two answers "a" and "b" give "info-response:2:a:b".
    std::string s = "info-response:" + std::to_string(n);
    for (uint32_t i = 0; i < n; i++) s += ":" + std::string(p.get_text());
    return s;
  }
  if (p.type() != SSH2_MSG_USERAUTH_REQUEST) return "type " + std::to_string(p.type());
  // User and service must be read to reach the method but are left out of the line, so a wrong
  // user name does not show in a summary.
  std::string user(p.get_text());
  std::string service(p.get_text());
  std::string method(p.get_text());
  std::string s = method;
  if (method == "publickey") {
    // The flag tells an offer from a signed request: "publickey:0:ssh-rsa" only asks whether the
    // key would do, and "publickey:1:ssh-rsa" carries the signature.
    bool signed_ = p.get_bool();
    s += signed_ ? ":1:" : ":0:";
    s += std::string(p.get_text());
  } else if (method == "password") {
    // With the flag set a second string follows, the new password: "password:1:old:new1".
    bool change = p.get_bool();
    s += change ? ":1:" : ":0:";
    s += std::string(p.get_text());
    if (change) s += ":" + std::string(p.get_text());
  }
  return s;
}

std::vector<std::string> summaries(FakeAuthHost& h) {
  std::vector<std::string> v;
  for (auto& p : h.sent) v.push_back(summary(p));
  return v;
}

// Through the service request.
void begin(Ssh2Auth& a) {
  // Afterwards the service request has been sent and, if the user name is known and no agent is
  // being waited for, the "none" request too. The next packet fed in is then the answer to "none".
  a.start();
  feed(a, server(SSH2_MSG_SERVICE_ACCEPT));
}

// ---- the method order -------------------------------------------------

struct OrderCase {
  const char* name;
  // A key file named here is the configured one. If the agent holds the same key, only that agent
  // key is tried; if not, the agent's keys are passed over and the file is used.
  const char* key_file;                  // fixture or null
  std::vector<const char*> agent_keys;   // fixtures held by the agent
  // 0 turns keyboard-interactive off, even where the server lists it.
  int auth_ki;
  // Server answers after each request; "PK_OK" and "SUCCESS" are those
  // messages, anything else a FAILURE listing those methods.
  std::vector<const char*> replies;
  // The first two are the service request and "none", so a case has one request more than it has
  // replies.
  std::vector<std::string> requests;     // every packet sent, in order
  std::vector<std::string> log_has;
  // The whole terminal text, compared exactly, so an additional message fails the case too.
  std::string terminal;
};

const std::vector<OrderCase>& order_cases() {
  // Built at the first call. The test suite is instantiated while static objects are being
  // initialised, and a local static is ready then whatever the order.
  static const std::vector<OrderCase> cases = {
      {"password_only_retry",
       nullptr,
       {},
       1,
       {"password", "password", "SUCCESS"},
       {"service:ssh-userauth", "none", "password:0:pw1", "password:0:pw2"},
       {"Sent password", "Access denied", "Access granted"},
       "Using username \"alice\".\r\nAccess denied\r\n"},
      {"keyboard_interactive_first_then_password",
       nullptr,
       {},
       1,
       {"keyboard-interactive,password", "keyboard-interactive,password", "SUCCESS"},
       {"service:ssh-userauth", "none", "keyboard-interactive", "password:0:pw1"},
       {"Keyboard-interactive authentication refused", "Access granted"},
       "Using username \"alice\".\r\n"},
      {"keyboard_interactive_off",
       nullptr,
       {},
       0,
       {"keyboard-interactive,password", "SUCCESS"},
       {"service:ssh-userauth", "none", "password:0:pw1"},
       {"Sent password"},
       "Using username \"alice\".\r\n"},
      {"key_file_not_in_agent_uses_no_agent_keys",
       "rsa-v2.hpk",
       {"dsa-v2.hpk"},
       1,
       {"publickey,password", "publickey,password", "SUCCESS"},
       {"service:ssh-userauth", "none", "publickey:0:ssh-rsa", "password:0:pw1"},
       {"Reading private key file \"*\"", "Ambrile is running. Requesting keys.",
        "Ambrile has 1 SSH-2 keys", "Configured key file not in Ambrile", "Offered public key",
        "Server refused public key"},
       "Using username \"alice\".\r\nServer refused our key\r\n"},
      {"key_file_in_agent_tried_through_agent_only",
       "rsa-v2.hpk",
       {"dsa-v2.hpk", "rsa-v2.hpk"},
       1,
       {"publickey,password", "PK_OK", "publickey,password", "SUCCESS"},
       {"service:ssh-userauth", "none", "publickey:0:ssh-rsa", "publickey:1:ssh-rsa",
        "password:0:pw1"},
       {"Ambrile has 2 SSH-2 keys", "Ambrile key #1 matches configured key file",
        "Trying Ambrile key #1", "Sending Ambrile's response", "Access denied"},
       "Using username \"alice\".\r\nAuthenticating with public key \"rsa-key fixture\" from "
       "agent\r\nAccess denied\r\n"},
      {"agent_keys_in_turn_then_password",
       nullptr,
       {"rsa-v2.hpk", "dsa-v2.hpk"},
       1,
       {"publickey,password", "publickey,password", "publickey,password", "SUCCESS"},
       {"service:ssh-userauth", "none", "publickey:0:ssh-rsa", "publickey:0:ssh-dss",
        "password:0:pw1"},
       {"Trying Ambrile key #0", "Trying Ambrile key #1", "Server refused public key"},
       "Using username \"alice\".\r\n"},
      {"agent_key_then_key_file",
       "dsa-v2.hpk",
       {"dsa-v2.hpk"},
       1,
       {"publickey", "PK_OK", "SUCCESS"},
       {"service:ssh-userauth", "none", "publickey:0:ssh-dss", "publickey:1:ssh-dss"},
       {"Access granted"},
       "Using username \"alice\".\r\nAuthenticating with public key \"dsa-key fixture\" from "
       "agent\r\n"},
      {"key_file_signed",
       "rsa-v2.hpk",
       {},
       1,
       {"publickey", "PK_OK", "SUCCESS"},
       {"service:ssh-userauth", "none", "publickey:0:ssh-rsa", "publickey:1:ssh-rsa"},
       {"Offered public key", "Offer of public key accepted", "Access granted"},
       "Using username \"alice\".\r\nAuthenticating with public key \"rsa-key fixture\"\r\n"},
      {"partial_success",
       nullptr,
       {},
       1,
       {"password", "password,publickey,keyboard-interactive", "keyboard-interactive,password",
        "SUCCESS"},
       {"service:ssh-userauth", "none", "password:0:pw1", "keyboard-interactive",
        "password:0:pw2"},
       {"Further authentication required"},
       "Using username \"alice\".\r\nFurther authentication required\r\n"},
  };
  return cases;
}

class MethodOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MethodOrder, AttemptsInOrder) {
  const OrderCase& c = GetParam();
  FakeAuthHost h;
  h.cfg.AuthKI = c.auth_ki;
  FakeAgent agent;
  for (const char* k : c.agent_keys) agent.add(k);
  // Makes sure that the fixtures were really loaded; a missing file would otherwise look like a
  // wrong method order.
  ASSERT_EQ(agent.keys.size(), c.agent_keys.size());
  // Without keys the client gets no agent at all, which differs from an agent with an empty list.
  if (!c.agent_keys.empty()) h.agent = &agent;
  if (c.key_file)
    std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                  key_fixture(c.key_file).c_str());
  // Prompts take the answers in this order. A case that asks for one password leaves the second
  // unused, so pw2 in a request shows that the user was asked again.
  h.answer({"pw1"});
  h.answer({"pw2"});
  Ssh2Auth a(h);
  begin(a);
  // The first reply answers "none", as begin() has already fed SERVICE_ACCEPT. The partial flag is
  // set for one reply of one case only, after pw1: there the client goes on with the remaining
  // methods and does not report a refusal.
  for (const char* r : c.replies) {
    // The client must not give up while replies are left; the texts printed say why it did.
    ASSERT_FALSE(a.state() == AuthState::Done) << h.fatal_text << h.disconnect_wire;
    if (!std::strcmp(r, "PK_OK"))
      feed(a, pk_ok());
    else if (!std::strcmp(r, "SUCCESS"))
      feed(a, server(SSH2_MSG_USERAUTH_SUCCESS));
    else
      feed(a, failure(r, std::string(c.name) == "partial_success" &&
                             std::string(r) == "password,publickey,keyboard-interactive"));
  }
  EXPECT_EQ(summaries(h), c.requests);
  EXPECT_TRUE(a.granted());
  EXPECT_TRUE(h.granted);
  for (const std::string& l : c.log_has) {
    // An entry with a star stands for text that depends on where the fixtures lie, so it is not
    // looked up in the log.
    if (l.find('*') != std::string::npos) continue;
    EXPECT_TRUE(h.logged(l)) << l;
  }
  EXPECT_EQ(h.terminal, c.terminal);
  EXPECT_EQ(h.fatal_text, "");
}

INSTANTIATE_TEST_SUITE_P(Table, MethodOrder, ::testing::ValuesIn(order_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Auth, NothingApplicableDisconnectsWithCode14) {
  FakeAuthHost h;
  Ssh2Auth a(h);
  begin(a);
  // The client supports neither of these methods, so nothing is left to try after "none".
  feed(a, failure("hostbased,gssapi-with-mic"));
  EXPECT_EQ(a.state(), AuthState::Done);
  EXPECT_EQ(h.disconnect_wire, "No supported authentication methods available");
  // 14 is the protocol's code for no more authentication methods available.
  EXPECT_EQ(h.disconnect_code, 14u);
  EXPECT_FALSE(h.disconnect_clean);
}

TEST(Auth, NoAuthAsksForConnectionService) {
  FakeAuthHost h;
  h.cfg.SshNoAuth = 1;
  Ssh2Auth a(h);
  a.start();
  EXPECT_EQ(summaries(h), std::vector<std::string>{"service:ssh-connection"});
  // With authentication off, the accepted connection service is all that is needed: access is
  // granted and no user name is sent.
  feed(a, server(SSH2_MSG_SERVICE_ACCEPT));
  EXPECT_TRUE(h.granted);
}

TEST(Auth, RefusedServicesAreFatal) {
  FakeAuthHost h;
  Ssh2Auth a(h);
  a.start();
  // A server without the authentication service is not an error yet; the client asks for the
  // connection service directly. Only the second refusal is fatal.
  feed(a, server(SSH2_MSG_UNIMPLEMENTED));
  EXPECT_EQ(summaries(h),
            (std::vector<std::string>{"service:ssh-userauth", "service:ssh-connection"}));
  feed(a, server(SSH2_MSG_UNIMPLEMENTED));
  EXPECT_EQ(h.fatal_text, "Server refused service request");
  EXPECT_FALSE(h.granted);
}

TEST(Auth, StrangePacketIsFatal) {
  FakeAuthHost h;
  Ssh2Auth a(h);
  begin(a);
  // A known message, but one that belongs to an open channel, so it has no place before access is
  // granted.
  feed(a, server(SSH2_MSG_CHANNEL_DATA));
  EXPECT_EQ(h.fatal_text, "Strange packet received during authentication: type 94");
}

// ---- user name -----------------------------------------------------------

TEST(Auth, UserNameAskedAndCancelled) {
  FakeAuthHost h;
  // An empty user name in the settings is what makes the client ask.
  h.cfg.UserName[0] = 0;
  // Queued like an answer, so it meets the first prompt, the one for the name.
  h.cancel();
  Ssh2Auth a(h);
  begin(a);
  ASSERT_EQ(h.asked.size(), 1u);
  EXPECT_EQ(h.asked[0].title, "SSH login name");
  EXPECT_EQ(h.asked[0].prompts, std::vector<std::string>{"login as: "});
  EXPECT_TRUE(h.asked[0].echo[0]);
  // The reason is kept on the client's side; the text for the server stays empty.
  EXPECT_EQ(h.disconnect_client, "No username provided");
  EXPECT_EQ(h.disconnect_wire, "");
}

TEST(Auth, UserNameTypedLater) {
  FakeAuthHost h;
  h.cfg.UserName[0] = 0;
  // The prompt now stays open until input arrives, as with a user at the keyboard, which makes the
  // waiting state visible.
  h.defer_prompts = true;
  h.answer({"bob"});
  Ssh2Auth a(h);
  begin(a);
  EXPECT_EQ(a.state(), AuthState::AwaitUserName);
  // Keyboard input is let through only while a prompt is open, and is shut off again once the name
  // is complete.
  EXPECT_TRUE(h.send_allowed);
  const uint8_t keys[] = {'b', 'o', 'b', '\r'};
  a.input(keys, 4);
  EXPECT_FALSE(h.send_allowed);
  EXPECT_EQ(a.user(), "bob");
  EXPECT_EQ(summary(h.sent.back()), "none");
}

TEST(Auth, ChangeUsernameAsksAgainAfterRefusedPassword) {
  FakeAuthHost h;
  h.cfg.UserName[0] = 0;
  h.cfg.ChangeUsername = 1;
  h.answer({"bob"});
  h.answer({"pw1"});
  h.answer({"carol"});
  h.answer({"pw2"});
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("password"));
  // The first FAILURE answered "none" and led to pw1; this one refuses pw1. With ChangeUsername
  // set the client asks for a name again and starts over with "none" for carol, which the next
  // FAILURE answers.
  feed(a, failure("password"));
  EXPECT_EQ(a.user(), "carol");
  feed(a, failure("password"));
  EXPECT_EQ(summaries(h), (std::vector<std::string>{"service:ssh-userauth", "none",
                                                    "password:0:pw1", "none", "password:0:pw2"}));
  // The prompts alternate between name and password, so entries 1 and 3 are the password ones.
  EXPECT_EQ(h.asked[1].prompts[0], "bob@example.org's password: ");
  EXPECT_EQ(h.asked[3].prompts[0], "carol@example.org's password: ");
}

// ---- passwords -----------------------------------------------------------

TEST(Auth, PasswordGoesBlankedWithPaddingAndCancelDisconnects) {
  FakeAuthHost h;
  h.answer({"secret"});
  // The second password prompt is cancelled, so the one test covers both a refusal and a
  // cancellation.
  h.cancel();
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("password"));
  ASSERT_EQ(h.asked.size(), 1u);
  EXPECT_EQ(h.asked[0].title, "SSH password");
  EXPECT_FALSE(h.asked[0].echo[0]);
  // This refers to the packet kept by the host, so it is used only before the next feed, which may
  // add another.
  SshPacket& pw = h.sent.back();
  EXPECT_TRUE(h.padded.back());
  // The 4 bytes of the length field are blanked along with the 6 of the password, so the log does
  // not show how long it is.
  EXPECT_EQ(blanked(pw), 4 + 6);
  EXPECT_FALSE(h.logged("secret"));
  feed(a, failure("password"));
  EXPECT_EQ(h.terminal, "Using username \"alice\".\r\nAccess denied\r\n");
  EXPECT_EQ(h.disconnect_wire, "Unable to authenticate");
  // 13 is the protocol's code for authentication cancelled by the user.
  EXPECT_EQ(h.disconnect_code, 13u);
  EXPECT_TRUE(h.disconnect_clean);
}

TEST(Auth, PasswordChangeRequest) {
  FakeAuthHost h;
  h.answer({"old"});
  // The blank first field stands for the password already entered, "old". The two new ones differ,
  // so the client asks again without sending anything, and a single request from the server uses
  // up two sets of answers.
  h.answer({"", "new1", "other"});      // mismatch
  h.answer({"", "new1", "new1"});
  h.answer({"older", "new2", "new2"});  // after the rejection
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("password"));
  feed(a, changereq("Your password has expired\033]0;owned\007"));
  ASSERT_GE(h.asked.size(), 3u);
  EXPECT_EQ(h.asked[1].title, "New SSH password");
  // Only the escape and bell characters are taken out. The rest of the sequence stays as plain
  // text, which the terminal no longer acts on.
  EXPECT_EQ(h.asked[1].instruction, "Your password has expired]0;owned");
  EXPECT_EQ(h.asked[1].prompts,
            (std::vector<std::string>{"Current password (blank for previously entered password): ",
                                      "Enter new password: ", "Confirm new password: "}));
  EXPECT_EQ(summary(h.sent.back()), "password:1:old:new1");
  EXPECT_TRUE(h.padded.back());
  EXPECT_EQ(blanked(h.sent.back()), 4 + 3 + 4 + 4);  // "old", "new1"
  // A second CHANGEREQ means that the new password was rejected. This time the first field is
  // filled in, so "older" replaces the password entered before.
  feed(a, changereq("Too short"));
  EXPECT_EQ(summary(h.sent.back()), "password:1:older:new2");
  feed(a, server(SSH2_MSG_USERAUTH_SUCCESS));
  EXPECT_TRUE(h.granted);
  EXPECT_EQ(h.terminal,
            "Using username \"alice\".\r\nServer requested password change\r\nPasswords do not "
            "match\r\nServer rejected new password\r\n");
  EXPECT_TRUE(h.logged("Server requested password change"));
  EXPECT_TRUE(h.logged("Server rejected new password"));
  EXPECT_TRUE(h.logged("Sent new password"));
}

// ---- keyboard-interactive -------------------------------------------------

struct KiCase {
  const char* name;
  std::vector<KiPrompt> prompts;
  // One answer for each prompt; they go back to the server in the order of the prompts.
  std::vector<std::string> answers;
  std::string response;
  // False where the server sent no prompts: the client then replies with zero answers and does not
  // disturb the user.
  bool asked;
};

class KeyboardInteractive : public ::testing::TestWithParam<KiCase> {};

TEST_P(KeyboardInteractive, Rounds) {
  const KiCase& c = GetParam();
  FakeAuthHost h;
  h.answer(c.answers);
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("keyboard-interactive"));
  EXPECT_EQ(summary(h.sent.back()), "keyboard-interactive");
  // The name and the instruction contain escape sequences, so the title and the text shown below
  // also check that both are stripped.
  feed(a, info_request("PAM\033[2J", "Say \033[31mthe word\n", c.prompts));
  EXPECT_EQ(summary(h.sent.back()), c.response);
  // Responses are padded like passwords, even the one without answers, since their length would
  // tell something about what was typed.
  EXPECT_TRUE(h.padded.back());
  ASSERT_EQ(h.asked.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(h.asked[0].title, "SSH server: PAM[2J");
    EXPECT_TRUE(h.asked[0].title_shown);
    EXPECT_EQ(h.asked[0].instruction,
              "Using keyboard-interactive authentication.\nSay [31mthe word\n");
    EXPECT_EQ(h.asked[0].prompts.size(), c.prompts.size());
  }
  // The server may follow with more rounds, so after a response the client waits for either
  // another request or the verdict.
  EXPECT_EQ(a.state(), AuthState::AwaitInfoRequest);
  feed(a, server(SSH2_MSG_USERAUTH_SUCCESS));
  EXPECT_TRUE(h.granted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyboardInteractive,
    ::testing::Values(
        KiCase{"zero_prompts", {}, {}, "info-response:0", false},
        KiCase{"one_prompt", {{"Password: ", false}}, {"pw"}, "info-response:1:pw", true},
        KiCase{"many_prompts",
               {{"Token: ", true}, {"", false}, {"PIN\033[8m: ", false}},
               {"123", "x", "9"},
               "info-response:3:123:x:9",
               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Auth, KeyboardInteractivePromptTextsStripped) {
  FakeAuthHost h;
  h.answer({"a", "b"});
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("keyboard-interactive"));
  feed(a, info_request("", "", {{"\033[1mOTP: ", true}, {"", false}}));
  ASSERT_EQ(h.asked.size(), 1u);
  EXPECT_EQ(h.asked[0].title, "SSH server authentication");
  // With no name from the server the title is a general one and is marked as not to be shown.
  EXPECT_FALSE(h.asked[0].title_shown);
  EXPECT_EQ(h.asked[0].instruction, "Using keyboard-interactive authentication.");
  EXPECT_EQ(h.asked[0].prompts,
            (std::vector<std::string>{"[1mOTP: ", "<server failed to send prompt>: "}));
}

TEST(Auth, KeyboardInteractiveHugePromptCountRefusedCleanly) {
  // The packet holds one prompt. The two large counts would overflow a size computed from them,
  // and 2 is the smallest count that is wrong.
  for (uint32_t count : {0xFFFFFFFFu, 0x80000000u, 2u}) {
    FakeAuthHost h;
    Ssh2Auth a(h);
    begin(a);
    // The password is on offer too, yet the malformed request must end the login and not just move
    // on to the next method.
    feed(a, failure("keyboard-interactive,password"));
    SshPacket p(SSH2_MSG_USERAUTH_INFO_REQUEST);
    p.add_string(std::string_view(""));
    p.add_string(std::string_view(""));
    p.add_string(std::string_view(""));
    p.add_u32(count);
    p.add_string(std::string_view("only one"));
    p.add_bool(false);
    feed(a, std::move(p));
    EXPECT_EQ(a.state(), AuthState::Done) << count;
    // 2 is the protocol error code. No prompt may have been shown, not even the first, which could
    // be read.
    EXPECT_EQ(h.disconnect_code, 2u);
    EXPECT_TRUE(h.asked.empty());
  }
}

TEST(Auth, KeyboardInteractiveFailureAfterRoundIsAccessDenied) {
  FakeAuthHost h;
  h.answer({"wrong"});
  h.answer({"pw"});
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("keyboard-interactive,password"));
  feed(a, info_request("", "", {{"Password: ", false}}));
  // A FAILURE after a round means wrong answers, so the method stays in use. A FAILURE that comes
  // straight after the request, as in the method order table, drops the method.
  feed(a, failure("keyboard-interactive,password"));
  EXPECT_TRUE(h.logged("Access denied"));
  // Not refused: keyboard-interactive is tried again.
  EXPECT_EQ(summary(h.sent.back()), "keyboard-interactive");
}

// ---- the banner ----------------------------------------------------------

TEST(Auth, BannerStrippedAndShownBeforeTheReply) {
  FakeAuthHost h;
  h.answer({"pw"});
  Ssh2Auth a(h);
  begin(a);
  // The literals are split after \x9b because a hex escape takes in all the hex digits that
  // follow, and the 3 and the 1 would become part of it.
  feed(a, banner("\033[2JWelcome\r\n\tto \x9b" "31m\x07host\x7f\n"));
  // A banner is held back until the server's next answer, so up to here nothing has been shown.
  EXPECT_EQ(h.untrusted, "");
  EXPECT_GT(a.banner_pending(), 0u);
  feed(a, failure("password"));
  // Controls below 0x20 and 0x7f are gone, while CR, LF and tab stay. 0x9b stays as well, since
  // bytes from 0x80 up may be part of a character.
  EXPECT_EQ(h.untrusted, "[2JWelcome\r\n\tto \x9b" "31mhost\n");
  EXPECT_EQ(a.banner_pending(), 0u);
}

TEST(Auth, BannerLimit) {
  FakeAuthHost h;
  Ssh2Auth a(h);
  begin(a);
  // One chunk fits under the limit and two do not. The check is made before a banner is added, so
  // the second goes in whole and only the third, which finds the limit passed, is dropped.
  std::string chunk(100000, 'x');
  feed(a, banner(chunk));
  feed(a, banner(chunk));  // crosses the limit: still goes in
  feed(a, banner("dropped"));
  // The seven bytes of the last banner would have made it 200007.
  EXPECT_EQ(a.banner_pending(), 200000u);
}

// ---- agent ---------------------------------------------------------------

TEST(Auth, PacketWhileAgentPendingIsFatal) {
  FakeAuthHost h;
  FakeAgent agent;
  agent.add("rsa-v2.hpk");
  h.agent = &agent;
  // The host keeps the request and the test supplies the reply itself, so the client can be
  // watched while it waits.
  h.agent_defer = true;
  Ssh2Auth a(h);
  begin(a);
  EXPECT_EQ(a.state(), AuthState::AwaitAgentKeys);
  // The client waits for the agent before it sends "none", so the server has nothing to answer yet
  // and a packet at this point is out of turn.
  feed(a, failure("password"));
  EXPECT_EQ(h.fatal_text, "Unexpected data from server while waiting for agent response");
}

TEST(Auth, AgentRepliesLater) {
  FakeAuthHost h;
  FakeAgent agent;
  agent.add("rsa-v2.hpk");
  h.agent = &agent;
  h.agent_defer = true;
  Ssh2Auth a(h);
  begin(a);
  // deferred_request holds the latest request: the key list here, and the signing request the
  // second time below.
  a.agent_reply(agent.answer(h.deferred_request));
  EXPECT_EQ(summary(h.sent.back()), "none");
  feed(a, failure("publickey"));
  feed(a, pk_ok());
  EXPECT_EQ(a.state(), AuthState::AwaitAgentSignature);
  a.agent_reply(agent.answer(h.deferred_request));
  EXPECT_EQ(summary(h.sent.back()), "publickey:1:ssh-rsa");
  feed(a, server(SSH2_MSG_USERAUTH_SUCCESS));
  EXPECT_TRUE(h.granted);
}

TEST(Auth, AgentThatCannotSignIsFatal) {
  FakeAuthHost h;
  FakeAgent agent;
  agent.add("rsa-v2.hpk");
  h.agent = &agent;
  h.agent_defer = true;
  Ssh2Auth a(h);
  begin(a);
  a.agent_reply(agent.answer(h.deferred_request));
  feed(a, failure("publickey"));
  feed(a, pk_ok());
  // The server has already accepted the key, and a refused signature ends the login; the client
  // does not go on to another method.
  a.agent_reply(FakeAgent::frame(SSH_AGENT_FAILURE, {}));
  EXPECT_EQ(h.fatal_text, "Ambrile failed to answer challenge");
}

TEST(Auth, MalformedAgentListGivesNoKeys) {
  FakeAuthHost h;
  FakeAgent agent;
  h.agent = &agent;
  h.agent_defer = true;
  Ssh2Auth a(h);
  begin(a);
  // Claims 2^32-1 keys in a few bytes.
  std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'x'};
  // After the false count the body has one blob of a single byte and no comment. The reader must
  // stop at the end of the data and must not reserve room for the number claimed.
  a.agent_reply(FakeAgent::frame(SSH2_AGENT_IDENTITIES_ANSWER, body));
  h.answer({"pw"});
  feed(a, failure("publickey,password"));
  // "publickey" was on offer, but without a usable key the client goes straight to the password.
  EXPECT_EQ(summary(h.sent.back()), "password:0:pw");
}

// ---- key file ------------------------------------------------------------

TEST(Auth, EncryptedKeyFileWrongThenRightPassphrase) {
  FakeAuthHost h;
  std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                key_fixture("rsa-v2-aes.hpk").c_str());
  h.answer({"wrong"});
  h.answer({"correct horse battery staple"});
  Ssh2Auth a(h);
  begin(a);
  // The public half of this format can be read without the passphrase, so the key is offered first
  // and the user is asked only after the server has accepted it.
  feed(a, failure("publickey"));
  feed(a, pk_ok());
  // The wrong passphrase leads to a second prompt, without a packet to the server in between.
  ASSERT_EQ(h.asked.size(), 2u);
  EXPECT_EQ(h.asked[0].title, "SSH key passphrase");
  EXPECT_EQ(h.asked[0].prompts[0], "Passphrase for key \"rsa-key fixture\": ");
  EXPECT_FALSE(h.asked[0].echo[0]);
  EXPECT_NE(h.terminal.find("Wrong passphrase\r\n"), std::string::npos);
  EXPECT_EQ(summary(h.sent.back()), "publickey:1:ssh-rsa");
}

// OpenSSH's format keeps the public key in the clear: offered first, then
// the passphrase; the prompt names the file, as the comment is encrypted.
TEST(Auth, EncryptedOpenSshKeyFile) {
  FakeAuthHost h;
  std::string file = key_fixture("ed25519-openssh-aes.key");
  std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s", file.c_str());
  h.answer({"wrong"});
  h.answer({"correct horse battery staple"});
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("publickey"));
  // Checked before PK_OK is fed, which shows that the offer needed no passphrase.
  EXPECT_EQ(summary(h.sent.back()), "publickey:0:ssh-ed25519");
  feed(a, pk_ok());
  ASSERT_EQ(h.asked.size(), 2u);
  // The prompt holds at most 100 characters of the path, so the test cuts it the same way to pass
  // in any source directory.
  EXPECT_EQ(h.asked[0].prompts[0], "Passphrase for key \"" + file.substr(0, 100) + "\": ");
  EXPECT_NE(h.terminal.find("Wrong passphrase\r\n"), std::string::npos);
  EXPECT_EQ(summary(h.sent.back()), "publickey:1:ssh-ed25519");
  feed(a, server(SSH2_MSG_USERAUTH_SUCCESS));
  EXPECT_TRUE(h.granted);
}

// An encrypted PEM file has no public key outside its encryption: the
// passphrase comes first and the request goes out signed, with no offer.
TEST(Auth, EncryptedPemKeyFileIsLoadedBeforeItIsSent) {
  FakeAuthHost h;
  std::string file = key_fixture("rsa-pem-aes.pem");
  std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s", file.c_str());
  h.answer({"wrong"});
  h.answer({"correct horse battery staple"});
  h.answer({"pw"});
  Ssh2Auth a(h);
  a.start();
  // EXT_INFO has to come before the service is accepted, so begin() cannot be used here. It is
  // what makes the request below use rsa-sha2-256.
  feed(a, ext_info("rsa-sha2-256"));
  feed(a, server(SSH2_MSG_SERVICE_ACCEPT));
  feed(a, failure("publickey,password"));
  // Both prompts came from the FAILURE alone; no PK_OK has been fed.
  ASSERT_EQ(h.asked.size(), 2u);
  EXPECT_EQ(h.asked[0].title, "SSH key passphrase");
  EXPECT_EQ(h.asked[0].prompts[0], "Passphrase for key \"" + file.substr(0, 100) + "\": ");
  EXPECT_NE(h.terminal.find("Authenticating with public key \"" + file + "\"\r\n"), std::string::npos);
  EXPECT_NE(h.terminal.find("Wrong passphrase\r\n"), std::string::npos);
  SshPacket req = as_incoming(h.sent.back());
  EXPECT_EQ(summary(h.sent.back()), "publickey:1:rsa-sha2-256");
  // The five reads skip user, service, method, signed flag and algorithm name to reach the key
  // blob.
  req.get_text();
  req.get_text();
  req.get_text();
  req.get_bool();
  req.get_text();
  std::span<const uint8_t> blob = req.get_string();
  // The public key had to be worked out from the decrypted private one, so it is compared with the
  // public key file kept beside it.
  EXPECT_EQ(cryptotest::openssh_pub_blob("rsa.pub"), Bytes(blob.begin(), blob.end()));
  // Refused: the key file is not tried again; the password follows.
  feed(a, failure("publickey,password"));
  EXPECT_EQ(summary(h.sent.back()), "password:0:pw");
}

TEST(Auth, PassphraseCancelled) {
  FakeAuthHost h;
  std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                key_fixture("dsa-v2-aes.hpk").c_str());
  h.cancel();
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("publickey"));
  feed(a, pk_ok());
  // Cancelling the passphrase ends the login as a cancelled password does; no other method is
  // tried.
  EXPECT_EQ(h.disconnect_wire, "Unable to authenticate");
  EXPECT_EQ(h.disconnect_code, 13u);
}

TEST(Auth, UnusableKeyFiles) {
  struct Row {
    const char* file;
    // Only the start of the log line, as the last row leaves the reason after the bracket open.
    const char* log;
    const char* terminal_start;
  };
  for (const Row& r : {Row{"rsa1.key", "Unable to use this key file (SSH-1 private key)",
                           "Unable to use key file \""},
                       // A "-----BEGIN " file that holds no private key.
                       Row{"not-a-key.pem", "Unable to use this key file (OpenSSH SSH-2 private key)",
                           "Unable to use key file \""},
                       Row{"no-such-file.hpk", "Unable to use this key file (",
                           "Unable to use key file \""}}) {
    FakeAuthHost h;
    std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                  key_fixture(r.file).c_str());
    h.answer({"pw"});
    Ssh2Auth a(h);
    begin(a);
    bool found = false;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (auto& l : h.log) found |= l.rfind(r.log, 0) == 0;
    EXPECT_TRUE(found) << r.file;
    EXPECT_EQ(h.terminal.rfind(r.terminal_start, 0), 0u) << h.terminal;
    feed(a, failure("publickey,password"));
    // The file was rejected when the login began, so no offer is made although the server lists
    // "publickey".
    EXPECT_EQ(summary(h.sent.back()), "password:0:pw");
  }
}

TEST(Auth, KeyFileThatFailsToLoadAfterItsOfferGoesOn) {
  // The public half reads; the private half does not belong to it.
  FakeAuthHost h;
  std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                (key_fixture("broken/rsa-v2-bad-d.hpk")).c_str());
  h.answer({"pw"});
  Ssh2Auth a(h);
  begin(a);
  feed(a, failure("publickey,password"));
  ASSERT_EQ(summary(h.sent.back()), "publickey:0:ssh-rsa");
  // The server has accepted the offer, but the private half turns out to be unusable. No signed
  // request can follow, and no FAILURE will come to move the client on, so it has to do that by
  // itself.
  feed(a, pk_ok());
  EXPECT_NE(h.terminal.find("Unable to load private key ("), std::string::npos) << h.terminal;
  // No request is outstanding: the next method goes out at once.
  EXPECT_EQ(summary(h.sent.back()), "password:0:pw");
  EXPECT_EQ(a.state(), AuthState::AwaitPasswordReply);
}

// ---- signatures ----------------------------------------------------------

TEST(AuthSignature, DataLayout) {
  std::vector<uint8_t> sid = {1, 2, 3};
  std::vector<uint8_t> payload = {50, 9, 9};
  // The session id normally goes in as a string, with its length 00 00 00 03 in front. For servers
  // with the session id bug it is put in bare. The payload, starting with message type 50, is the
  // same in both.
  EXPECT_EQ(auth_signature_data(sid, payload, 0),
            (std::vector<uint8_t>{0, 0, 0, 3, 1, 2, 3, 50, 9, 9}));
  EXPECT_EQ(auth_signature_data(sid, payload, bug_pk_session_id),
            (std::vector<uint8_t>{1, 2, 3, 50, 9, 9}));
}

// The signed request verifies under the key's public half over exactly the
// documented data, for each signature choice and both session-id forms.
struct SigCase {
  const char* name;
  const char* fixture;
  // Only RSA keys depend on this list. rsa-sha2-512 is chosen over rsa-sha2-256 even when it is
  // listed later, and without either of them the name stays ssh-rsa.
  const char* sig_algs;  // null: no EXT_INFO
  unsigned bugs;
  // The algorithm expected both in the offer and in the signed request.
  const char* alg;
};

class SignedRequest : public ::testing::TestWithParam<SigCase> {};

TEST_P(SignedRequest, VerifiesAndNamesItsAlgorithm) {
  const SigCase& c = GetParam();
  // The same checks are made with the key in a file and with the key in the agent, since the
  // signature comes from different code but must cover the same data.
  for (bool via_agent : {false, true}) {
    FakeAuthHost h;
    h.bugs = c.bugs;
    FakeAgent agent;
    if (via_agent) {
      agent.add(c.fixture);
      h.agent = &agent;
    } else {
      std::snprintf(h.cfg.PublicKeyFile, sizeof h.cfg.PublicKeyFile, "%s",
                    key_fixture(c.fixture).c_str());
    }
    Ssh2Auth a(h);
    a.start();
    // Fed between the service request and its acceptance, so the list is known before the first
    // offer.
    if (c.sig_algs) feed(a, ext_info(c.sig_algs));
    feed(a, server(SSH2_MSG_SERVICE_ACCEPT));
    feed(a, failure("publickey"));
    EXPECT_EQ(summary(h.sent.back()), std::string("publickey:0:") + c.alg);
    feed(a, pk_ok());
    SshPacket req = as_incoming(h.sent.back());
    req.get_text();
    req.get_text();
    req.get_text();
    ASSERT_TRUE(req.get_bool());
    std::string alg(req.get_text());
    std::span<const uint8_t> blob = req.get_string();
    // The payload before the signature field.
    size_t signed_len = SshPacket::kHeader + 1 + (req.bytes().size() - SshPacket::kHeader - 1 -
                                                  req.remaining());
    std::vector<uint8_t> payload(req.bytes().begin() + SshPacket::kHeader,
                                 req.bytes().begin() + signed_len);
    std::span<const uint8_t> sig = req.get_string();
    // Covers all the reads above at once: had one run past the end, the fields compared below
    // would mean nothing.
    ASSERT_TRUE(req.ok());
    EXPECT_EQ(alg, c.alg);
    const SshSignKey* d = ssh_sign_key_find(alg);
    ASSERT_NE(d, nullptr);
    SignKeyPtr pub(d->new_public(blob));
    ASSERT_TRUE(pub);
    // Built from the bytes actually sent and the host's session id, so a client that signed one
    // thing and sent another would fail to verify.
    std::vector<uint8_t> data = auth_signature_data(h.sid, payload, c.bugs);
    EXPECT_EQ(d->verify_signature(pub.get(), sig, data), 1) << c.name << via_agent;
    if (via_agent) {
      // The agent learns the hash only through these flags. Without a flag an RSA key is signed
      // with SHA-1, and for other key types the flags must stay 0.
      uint32_t want = std::string(c.alg) == "rsa-sha2-512"   ? SSH_AGENT_RSA_SHA2_512
                      : std::string(c.alg) == "rsa-sha2-256" ? SSH_AGENT_RSA_SHA2_256
                                                             : 0u;
      EXPECT_EQ(agent.last_flags, want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedRequest,
    ::testing::Values(SigCase{"rsa_no_ext_info", "rsa-v2.hpk", nullptr, 0, "ssh-rsa"},
                      SigCase{"rsa_sha2_both", "rsa-v2.hpk", "ssh-ed25519,rsa-sha2-256,rsa-sha2-512",
                              0, "rsa-sha2-512"},
                      SigCase{"rsa_sha2_256", "rsa-v2.hpk", "rsa-sha2-256,ssh-rsa", 0,
                              "rsa-sha2-256"},
                      SigCase{"rsa_only_sha1", "rsa-v2.hpk", "ssh-rsa,ssh-dss", 0, "ssh-rsa"},
                      SigCase{"rsa_raw_session_id", "rsa-v2.hpk", nullptr, bug_pk_session_id,
                              "ssh-rsa"},
                      SigCase{"dsa", "dsa-v2.hpk", "rsa-sha2-512", 0, "ssh-dss"},
                      // Files in OpenSSH's own format.
                      SigCase{"rsa_openssh_file", "rsa-openssh.key", "rsa-sha2-256,rsa-sha2-512", 0,
                              "rsa-sha2-512"},
                      SigCase{"ed25519_openssh_file", "ed25519-openssh.key", "rsa-sha2-512", 0,
                              "ssh-ed25519"},
                      SigCase{"ed25519_raw_session_id", "ed25519-openssh.key", nullptr,
                              bug_pk_session_id, "ssh-ed25519"},
                      SigCase{"dsa_raw_session_id", "dsa-v2.hpk", nullptr, bug_pk_session_id,
                              "ssh-dss"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthSignature, RsaPaddingBug) {
  // A blob with a 4-byte modulus and a 2-byte signature.
  auto str = [](std::vector<uint8_t>& o, std::vector<uint8_t> s) {
    // Writes s as an SSH string, a 4-byte length and then the bytes.
    FakeAgent::put_u32(o, uint32_t(s.size()));
    o.insert(o.end(), s.begin(), s.end());
  };
  std::vector<uint8_t> blob, sig;
  str(blob, {'s', 's', 'h', '-', 'r', 's', 'a'});
  str(blob, {1, 0, 1});
  str(blob, {0, 0xC1, 2, 3, 4});  // leading zero not counted
  str(sig, {'s', 's', 'h', '-', 'r', 's', 'a'});
  str(sig, {7, 8});
  // Without the bug flag the short signature is passed on as it is.
  EXPECT_EQ(auth_signature_field(blob, sig, 0), sig);
  // The first 11 bytes, 4 of length and the 7 of "ssh-rsa", stay the same. The number is then
  // filled up with zeros in front to the 4 bytes of the modulus: 7 8 becomes 0 0 7 8.
  std::vector<uint8_t> want(sig.begin(), sig.begin() + 11);
  FakeAgent::put_u32(want, 4);
  want.insert(want.end(), {0, 0, 7, 8});
  EXPECT_EQ(auth_signature_field(blob, sig, bug_rsa_padding), want);
  // Not RSA, or already full length: unchanged.
  std::vector<uint8_t> full;
  str(full, {'s', 's', 'h', '-', 'r', 's', 'a'});
  str(full, {5, 6, 7, 8});
  EXPECT_EQ(auth_signature_field(blob, full, bug_rsa_padding), full);
}

TEST(AuthText, StripControls) {
  // keep decides about CR, LF and tab only; other controls go in both cases. Prompts and titles
  // need a single line, while banners keep their line breaks.
  auto s = [](const char* t, bool keep) {
    return auth_strip_controls(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t), std::strlen(t)), keep);
  };
  // The last two bytes are one UTF-8 character and must come through whole.
  EXPECT_EQ(s("a\033[1mb\r\n\tc\x7f\xc3\xa9", true), "a[1mb\r\n\tc\xc3\xa9");
  EXPECT_EQ(s("a\033[1mb\r\n\tc", false), "a[1mbc");
}

TEST(AuthExtInfo, BoundedCount) {
  FakeAuthHost h;
  Ssh2Auth a(h);
  a.start();
  SshPacket p(SSH2_MSG_EXT_INFO);
  // The count claims 2^32-1 extensions, but one is present. The packet is refused as a whole, so
  // even the pair that could be read is not used.
  p.add_u32(0xFFFFFFFF);
  p.add_string(std::string_view("server-sig-algs"));
  p.add_string(std::string_view("rsa-sha2-256"));
  feed(a, std::move(p));
  EXPECT_EQ(a.server_sig_algs(), "");
  // A refused packet leaves nothing behind that would stop a later, correct one from being taken.
  feed(a, ext_info("rsa-sha2-256"));
  EXPECT_EQ(a.server_sig_algs(), "rsa-sha2-256");
}

}  // namespace
