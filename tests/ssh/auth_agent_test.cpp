/*
 * Plays an SSH agent over a socket pair to check how its list of keys is read. The helpers build
 * an answer from the inside out: key blobs, then the message body, then the length in front. Each
 * case sends such bytes, whole or deliberately wrong, and expects either the keys' comments in
 * order or an error.
 */
#include "ssh/auth_agent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "keys/ssh_wire.h"

namespace brenvik::ssh {
namespace {

std::vector<uint8_t> keyBlob(const std::string& type, const std::string& field) {
  keys::WireWriter w;
  w.string(std::string_view(type));
  w.string(std::string_view(field));
  return {w.bytes().begin(), w.bytes().end()};
}

// An agent's answer: the message body with its length in front (or the
// length given).
std::vector<uint8_t> framed(const std::vector<uint8_t>& body, std::optional<uint32_t> length = std::nullopt) {
  // A given length replaces the true one, so a message can claim more than it holds. In "the
  // answer cut short" the body is 40 bytes but 200 are announced.
  keys::WireWriter w;
  w.uint32(length.value_or(static_cast<uint32_t>(body.size())));
  w.raw(body);
  return {w.bytes().begin(), w.bytes().end()};
}

// The count is written as given and not taken from ids, which lets a case announce 3 keys and
// supply one.
std::vector<uint8_t> identitiesAnswer(uint32_t count,
                                      const std::vector<std::pair<std::vector<uint8_t>, std::string>>& ids) {
  keys::WireWriter w;
  const uint8_t code = 12;
  w.raw(std::span<const uint8_t>(&code, 1));
  w.uint32(count);
  for (const auto& [blob, comment] : ids) {
    w.string(blob);
    w.string(std::string_view(comment));
  }
  return {w.bytes().begin(), w.bytes().end()};
}

// The agent's side of a socket pair holds its answer before it is asked, so
// no thread has to play the agent; then the agent hangs up.
Result<std::vector<AgentIdentity>> askAgentThatAnswers(const std::vector<uint8_t>& reply) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd ours(pair[0]), agent(pair[1]);
  // Nothing reads the other end yet, so the reply has to fit in the socket's buffer or this call
  // would block.
  EXPECT_EQ(::send(agent.get(), reply.data(), reply.size(), 0), ssize_t(reply.size()));
  ::shutdown(agent.get(), SHUT_WR);
  // The agent's end is shut down for writing only and stays open during this call, so the request
  // can still be sent, while a reader wanting more bytes than the reply has meets end of file
  // instead of waiting forever.
  return requestAgentIdentities(ours.get());
}

TEST(AgentIdentities, AnswersAreReadStrictly) {
  const auto ed = keyBlob("ssh-ed25519", "point a"), rsa = keyBlob("ssh-rsa", "e and n");
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    std::vector<std::string> comments;  // of the keys read
    const char* error;                  // nullptr: no error
  } cases[] = {
      {"two keys",
       framed(identitiesAnswer(2, {{ed, "alice@laptop"}, {rsa, ""}})),
       {"alice@laptop", ""},
       nullptr},
      {"no keys", framed(identitiesAnswer(0, {})), {}, nullptr},
      {"a blob without a type is left out",
       framed(identitiesAnswer(2, {{{}, "empty"}, {ed, "a"}})),
       {"a"},
       nullptr},
      {"the agent refuses", framed({5}), {}, "the agent refused to list its keys"},
      {"fewer keys than counted",
       framed(identitiesAnswer(3, {{ed, "a"}})),
       {},
       "the agent's list of keys: ssh wire"},
      {"more keys than anyone holds",
       framed(identitiesAnswer(100000, {})),
       {},
       "the agent lists too many keys"},
      {"a length beyond any message",
       framed(identitiesAnswer(0, {}), 1u << 30),
       {},
       "the agent does not answer"},
      {"the answer cut short",
       framed(identitiesAnswer(1, {{ed, "a"}}), 200),
       {},
       "the agent does not answer"},
      {"hung up at once", {}, {}, "the agent does not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = askAgentThatAnswers(c.reply);
    if (c.error != nullptr) {
      ASSERT_FALSE(ids);
      // rfind from position 0 tests for a prefix, so an error may go on with details after the
      // expected text.
      EXPECT_EQ(ids.error().what().rfind(c.error, 0), 0u) << ids.error().what();
      continue;
    }
    ASSERT_TRUE(ids) << ids.error().what();
    std::vector<std::string> comments;
    for (const AgentIdentity& id : *ids) comments.push_back(id.comment);
    EXPECT_EQ(comments, c.comments);
  }
  auto two = askAgentThatAnswers(framed(identitiesAnswer(2, {{ed, "alice@laptop"}, {rsa, ""}})));
  ASSERT_TRUE(two);
  EXPECT_EQ((*two)[0].key.type, "ssh-ed25519");
  // The type is read out of the blob, but bytes keeps the whole blob, its leading type string
  // included.
  EXPECT_EQ((*two)[0].key.bytes, ed);
  EXPECT_EQ((*two)[1].key.type, "ssh-rsa");
}

}  // namespace
}  // namespace brenvik::ssh
