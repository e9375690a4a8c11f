/*
 * Turns a dictionary of request variables into one compact JSON line for the alt-sync agent, and
 * judges the agent's one-line reply. AltSyncRequestLine maps each pair through ToJsonValue, so
 * integer texts and "true"/"false" become JSON values and everything else stays a string.
 * JudgeAltSyncReply parses the reply without exceptions and reads its "result" through ReadResult
 * into an AltSyncVerdict. It adds any fault, or the agent's own error text, to e. Only when
 * nothing was added does it copy the scalar members back as text through CopyMembers.
 */
#include "client/altsyncjson.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "support/error.h"
#include "support/msgclient.h"
#include "support/strdict.h"

namespace q9 {

using Json = nlohmann::json;

const char AltSyncQuitLine[] = "{\"altSync\":\"quit\"}\n";

// A "result" text other than the three words the agent may use.
const MessageId AltSyncBadResult = {
    CheckedMessageCode<3, 1, 34, 8, 100>::value,
    "AltSync Error: JSON response contains invalid 'result' value: %blob%"};

namespace {

std::string ToStd(const StrPtr& text) {
  return std::string(text.Text(), text.Length());
}

// An integer text (blanks, a sign, digits) that is one character long or
// does not begin with "0", and whose value fits 64 bits: a larger one
// would wrap to another number, so it stays text.
bool IsJsonInteger(const StrPtr& text) {
  if (text.Length() == 0) return false;
  // A text holding a NUL before its stated length is refused, because IsInteger and strtoll read
  // only up to the first NUL and would judge a shorter text.
  if (std::strlen(text.Text()) != static_cast<size_t>(text.Length()))
    return false;
  if (!StrPtr::IsInteger(text.Text())) return false;
  // Example: "007" stays the string "007", while "0" and "12" become the integers 0 and 12.
  if (text.Length() > 1 && text[0] == '0') return false;
  errno = 0;
  char* end = nullptr;
  // The parsed value is not kept; the call only detects overflow, so "99999999999999999999" sets
  // ERANGE and stays a string.
  std::strtoll(text.Text(), &end, 10);
  return errno != ERANGE;
}

Json ToJsonValue(const StrPtr& text) {
  if (IsJsonInteger(text))
    return Json(static_cast<std::int64_t>(StrPtr::ToInt64(text.Text())));
  if (text == "true") return Json(true);
  if (text == "false") return Json(false);
  return Json(ToStd(text));
}

// An integer result as an int; a value beyond int stays a failure rather
// than being cut to some other number (possibly 0).
int IntegerResult(const Json& result) {
  if (result.is_number_unsigned()) {
    std::uint64_t value = result.get<std::uint64_t>();
    return value <= INT_MAX ? static_cast<int>(value) : 1;
  }
  // Negative values are read as signed here, so a result of -1 stays -1, which is a failure.
  std::int64_t value = result.get<std::int64_t>();
  return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : 1;
}

// Missing covers an absent member and one of any type other than boolean, integer or string (a
// float, null, array or object). UnknownWord is a string other than success, pass or error. Word
// is one of those three. Value is a boolean or an integer.
enum class ResultRead { Missing, UnknownWord, Word, Value };

// Reads "result" of a reply object into verdict.
ResultRead ReadResult(const Json& doc, AltSyncVerdict& verdict) {
  auto found = doc.find("result");
  if (found == doc.end()) return ResultRead::Missing;
  const Json& result = *found;
  if (result.is_boolean()) {
    // true counts as success (0) and false as failure (1).
    verdict.result = result.get<bool>() ? 0 : 1;
    return ResultRead::Value;
  }
  if (result.is_number_integer()) {
    verdict.result = IntegerResult(result);
    return ResultRead::Value;
  }
  if (!result.is_string()) return ResultRead::Missing;
  const std::string& word = result.get_ref<const std::string&>();
  if (word == "success" || word == "pass") {
    verdict.result = 0;
    verdict.passThrough = word == "pass";
  } else if (word != "error") {
    return ResultRead::UnknownWord;
  }
  return ResultRead::Word;
}

bool IsStringMember(const Json& doc, const std::string& name,
                    const char* value) {
  auto found = doc.find(name);
  return found != doc.end() && found->is_string() &&
         (!value || found->get_ref<const std::string&>() == value);
}

void CopyMembers(const Json& doc, StrDict& reply) {
  // Only strings, booleans and integers are copied; floats, nulls, arrays and objects are skipped.
  // Example: {"result":"pass","n":5,"f":1.5} stores result=pass and n=5.
  for (const auto& member : doc.items()) {
    const Json& value = member.value();
    std::string text;
    if (value.is_string()) {
      text = value.get_ref<const std::string&>();
    } else if (value.is_boolean()) {
      text = value.get<bool>() ? "true" : "false";
    } else if (value.is_number_unsigned()) {
      text = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      text = std::to_string(value.get<std::int64_t>());
    } else {
      continue;
    }
    const std::string& name = member.key();
    reply.Store(StrPtr(name.data(), static_cast<int>(name.size())),
                StrPtr(text.data(), static_cast<int>(text.size())));
  }
}

}  // namespace

void AltSyncRequestLine(StrDict& vars, StrBuf& line) {
  Json request = Json::object();
  StrPtr name, value;
  for (int i = 0; vars.PairAt(i, name, value); ++i)
    request[ToStd(name)] = ToJsonValue(value);
  // Indent -1 keeps the whole object on one line, which the added newline then ends; the replace
  // handler keeps bad UTF-8 from throwing.
  std::string text =
      request.dump(-1, ' ', false, Json::error_handler_t::replace);
  line.Set(text.data(), static_cast<int>(text.size()));
  line.Extend('\n');
}

AltSyncVerdict JudgeAltSyncReply(const StrPtr& line, const StrPtr& operation,
                                 StrDict* reply, Error* e) {
  AltSyncVerdict verdict;
  // Failure is the default: each early return below reports 1 unless ReadResult set otherwise.
  verdict.result = 1;
  Json doc =
      Json::parse(line.Text(), line.Text() + line.Length(), nullptr, false);
  if (doc.is_discarded()) {
    e->Set(MsgClient::AltSyncBadJson) << line;
    return verdict;
  }
  ResultRead read =
      doc.is_object() ? ReadResult(doc, verdict) : ResultRead::Missing;
  if (read == ResultRead::Missing || read == ResultRead::UnknownWord) {
    verdict.result = 1;
    e->Set(read == ResultRead::Missing ? MsgClient::AltSyncNoResult
                                       : AltSyncBadResult)
        << line;
    return verdict;
  }
  // A boolean or integer result may name the operation for pass-through.
  if (read == ResultRead::Value &&
      IsStringMember(doc, ToStd(operation), "pass"))
    verdict.passThrough = true;
  // A failing result with a string "error" member reports that text and copies nothing. An "error"
  // member that is not a string is ignored, and the members are then copied.
  if (verdict.result != 0 && IsStringMember(doc, "error", nullptr)) {
    const std::string& text = doc.find("error")->get_ref<const std::string&>();
    e->Set(MsgClient::AltSyncError)
        << StrPtr(text.data(), static_cast<int>(text.size()));
    return verdict;
  }
  if (reply) CopyMembers(doc, *reply);
  return verdict;
}

}  // namespace q9
