// A caller's single sign-on step, installed on its ClientUser.
#ifndef CLIENT_LOGINSSOHANDLER_H
#define CLIENT_LOGINSSOHANDLER_H

namespace q9 {

class StrBuf;
class StrDict;

class LoginSsoHandler {
 public:
  enum Status { Pass = 0, Fail = 1, Unset = 2, Exit = 3, NotHandled = 4 };

  virtual ~LoginSsoHandler() = default;
  // Authenticates with the server's variables; result receives at most
  // maxLength bytes of the answer.  Returns a Status.
  virtual int Authorize(StrDict* vars, int maxLength, StrBuf* result) = 0;
};

}  // namespace q9

#endif  // CLIENT_LOGINSSOHANDLER_H
