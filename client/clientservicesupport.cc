#include "client/clientservicesupport.h"

#include "charset/charsetcvt.h"
#include "support/digester.h"
#include "support/error.h"

bool HandleReadFailure(Client* client, Error* e) {
  if (!e->Failed()) return false;
  if (!e->IsFatal()) client->ReportServiceError(e);
  return true;
}

std::unique_ptr<TransDictQues> LenientView(Client* client) {
  TransDict* view = client->VarsTranslator();
  if (!view) return nullptr;
  return std::unique_ptr<TransDictQues>(
      new TransDictQues(view->Inner(), view->ToOuter()));
}

void ConvertForServer(Client* client, StrBuf& text) {
  TransDict* view = client->VarsTranslator();
  if (!view) return;
  CharSetCvt* toServer = view->ToInner();
  toServer->ClearError();
  int length = 0;
  const char* converted =
      toServer->ConvertToOwnBuffer(text.Text(), text.Length(), &length);
  if (converted) text.Set(converted, length);
}

void Md5Hex(const StrPtr& text, StrBuf& out) {
  Md5Hasher md5;
  md5.Update(text);
  md5.FinalHex(out);
}

void Md5HexOfPair(const StrPtr& a, const StrPtr& b, StrBuf& out) {
  Md5Hasher md5;
  md5.Update(a);
  md5.Update(b);
  md5.FinalHex(out);
}
