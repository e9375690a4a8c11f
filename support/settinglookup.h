// SettingLookup: the value of a named setting, for code below the file
// layer.
//
// The Environment (files/environment.h) is the one implementation: it
// answers from the program, the configuration files, the process
// environment and the enviro file. Code that may not depend on the file
// layer (the character sets) takes a SettingLookup* and is handed an
// Environment by its caller.
#ifndef SUPPORT_SETTINGLOOKUP_H
#define SUPPORT_SETTINGLOOKUP_H

namespace q9 {

class SettingLookup {
 public:
  // The value, or null when it is empty.
  virtual const char* Get(const char* name) = 0;

 protected:
  ~SettingLookup() = default;
};

}  // namespace q9

#endif  // SUPPORT_SETTINGLOOKUP_H
