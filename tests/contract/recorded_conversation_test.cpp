// A recorded conversation: what is taken out of it, its text, and how it is played again.
#include <gtest/gtest.h>

#include <sstream>

#include "subdevice/conversation.h"
#include "subdevice/recorder/anonymiser.h"
#include "subdevice/replay.h"

namespace subdevice {
namespace {

RecordedExchange said(std::string target, std::string request, std::string reply) {
  RecordedExchange exchange;
  exchange.method = "PUT";
  exchange.target = std::move(target);
  exchange.request = bodyOf("", request);
  exchange.reply = bodyOf("", reply);
  return exchange;
}

std::string anonymousReply(const std::string& reply) {
  return Anonymiser().anonymous({said("/a", "", reply)})[0].reply.text;
}

TEST(Anonymiser, KnowsSecretsByNameShapeAndPlace) {
  const struct {
    std::string given, expected;
  } cases[] = {
      {R"({"password": "s3cr\u0065t!", "enabled": true})",
       R"({"password": "password-1", "enabled": true})"},
      {R"({"pwd":12345,"n":1.50})", R"({"pwd":0,"n":1.50})"},
      {R"({"serialNumber":"AB-1207","note":"unit AB-1207, AB-12071"})",
       R"({"serialNumber":"XX-0001","note":"unit XX-0001, AB-12071"})"},
      {R"({"serialNumber":123456789,"s":123456789})",
       R"({"serialNumber":900000001,"s":900000001})"},
      {R"({"User":{"name":"j.doe"},"NetworkInterface":{"name":"lan0"},"by":"j.doe@x"})",
       R"({"User":{"name":"user-1"},"NetworkInterface":{"name":"lan0"},"by":"user-1@x"})"},
      {R"({"UserList":[{"User":{"id":1,"userName":"bob","level":"bob"}}]})",
       R"({"UserList":[{"User":{"id":1,"userName":"user-1","level":"bob"}}]})"},
      {R"({"user":"type","type":"type"})", R"({"user":"user-1","type":"type"})"},
      {R"({"a":"10.1.2.3:80","b":["10.1.2.3"],"c":"255.255.255.0","d":"127.0.0.1","e":"1.2.3"})",
       R"({"a":"198.18.0.1:80","b":["198.18.0.1"],"c":"255.255.255.0","d":"127.0.0.1","e":"1.2.3"})"},
      {R"({"m":"00:1A:2b:3c:4d:5e","t":"2026-01-01T08:00:00Z","v":"fe80::21a:2bff","l":"::1"})",
       R"({"m":"02:00:5e:00:00:01","t":"2026-01-01T08:00:00Z","v":"2001:db8::0002","l":"::1"})"},
      {R"({"macAddress":"001A2B3C4D5E","hostName":"cam.site.example","addressingType":"static"})",
       R"({"macAddress":"02005e000002","hostName":"host-1.invalid","addressingType":"static"})"},
      {R"({"u":"rtsp://root:h4x0r@10.0.0.9/1","x":"h4x0r"})",
       R"({"u":"rtsp://user-1:password-2@198.18.0.3/1","x":"password-2"})"},
      {R"(<U id="1" userName="ann &amp; bob"><password>p&lt;1</password><mac>00-11-22-33-44-55</mac></U>)",
       R"(<U id="1" userName="user-1"><password>password-2</password><mac>02-00-5e-00-00-03</mac></U>)"},
      {"name=x\npassword=top secret\nip=192.168.7.9.",
       "name=x\npassword=password-1\nip=198.18.0.2."},
      {"", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(anonymousReply(given), expected);
}

TEST(Anonymiser, ReplacesWhatStoodThereBeforeItWasKnown) {
  const auto result = Anonymiser().anonymous(
      {said("/KAVRO/x%20y?password=a%26b1&who=Q7-4411&devIndex=1", "{\"n\":\"Q7-4411\"}", ""),
       said("/KAVRO/unit/Q7-4411", "a&b1", R"({"deviceID": "Q7-4411"})")});
  EXPECT_EQ(result[0].target, "/KAVRO/x%20y?password=password-1&who=X0-0002&devIndex=1");
  EXPECT_EQ(result[0].request.text, "{\"n\":\"X0-0002\"}");
  EXPECT_EQ(result[1].target, "/KAVRO/unit/X0-0002");
  EXPECT_EQ(result[1].request.text, "password-1");
}

TEST(Conversation, IsTheSameAfterItWasWrittenAndRead) {
  Conversation conversation{
      said("/a?b", "{\r\n | # \"x\"\n}\n", "> not a request\n\n< nor a reply"),
      said("/b", "", std::string("\xff\0\x01", 3)), said("/s", "", "")};
  conversation[1].status = 503;
  conversation[1].after = std::chrono::milliseconds(7);
  conversation[2].reply.type = "multipart/mixed; boundary=x";
  conversation[2].parts = {{std::chrono::milliseconds(5), bodyOf("a/b", "{}")},
                           {std::chrono::milliseconds(6), bodyOf("", "")}};
  conversation[2].ended = std::chrono::milliseconds(9);
  conversation.push_back(conversation[0]);
  conversation[3].end = RecordedExchange::End::Closed;
  std::stringstream file;
  writeConversation(file, conversation);
  const std::string text = file.str();
  const Conversation read = readConversation(file, "f");
  std::ostringstream again;
  writeConversation(again, read);
  EXPECT_EQ(again.str(), text);
  EXPECT_EQ(read[0].request.text, conversation[0].request.text);
  EXPECT_EQ(read[0].reply.text, conversation[0].reply.text);
  EXPECT_EQ(contentOf(read[1].reply), "xxx");
  EXPECT_EQ(read[2].parts[0].body.text, "{}");
}

TEST(Conversation, NamesTheLineThatCannotBeRead) {
  const struct {
    std::string text, wrong;
  } cases[] = {{"", "f:0"},
               {"x", "f:1"},
               {"# qn-subdevice conversation 1\n", "f:1"},
               {"# qn-subdevice conversation 1\n< 200\n", "f:2"},
               {"# qn-subdevice conversation 1\n> GET\n", "f:2"},
               {"# qn-subdevice conversation 1\n> GET /a\n> GET /b\n", "f:3"},
               {"# qn-subdevice conversation 1\n> GET /a\n< 99\n", "f:3"},
               {"# qn-subdevice conversation 1\n> GET /a\n< 200 after 5\n", "f:3"},
               {"# qn-subdevice conversation 1\n> GET /a\n< 200\n+ 5 ms\n", "f:4"},
               {"# qn-subdevice conversation 1\n> GET /a\n< 200\nbytes 99999999999\n", "f:4"},
               {"# qn-subdevice conversation 1\n| x\n", "f:2"},
               {"# qn-subdevice conversation 1\n> GET /a\n< 200\nhm\n", "f:4"}};
  for (const auto& [text, wrong] : cases) {
    std::istringstream file(text);
    try {
      readConversation(file, "f");
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(wrong + ": ")) << error.what();
    }
  }
}

TEST(Replay, AnswersByBodyThenUrlThenPathInTurn) {
  const Conversation conversation{said("/a?x=1&devIndex=7", "1", "first"),
                                  said("/a?x=1", "2", "second"), said("/a?x=1", "2", "third"),
                                  said("/a?x=2", "", "fourth")};
  Replay replay(conversation);
  const auto answer = [&](const std::string& target, const std::string& body) -> std::string {
    Request request;
    request.method = "PUT";
    request.target = target;
    request.body = body;
    const auto* found = replay.next(request);
    return found == nullptr ? "" : found->reply.text;
  };
  EXPECT_EQ(answer("/a?x=1&devIndex=1", "2"), "second");
  EXPECT_EQ(answer("/a?x=1", "2"), "third");
  EXPECT_EQ(answer("/a?x=1", "2"), "third");
  EXPECT_EQ(answer("/a?devIndex=1&x=1", "other"), "first");
  EXPECT_EQ(answer("/a?x=9", ""), "fourth");
  EXPECT_EQ(answer("/b", ""), "");
}

}  // namespace
}  // namespace subdevice
