// Process variables set or removed for one scope, and put back as they
// were when it ends.
//
//   ScopedEnv temp("TEMP", dir);  // one variable
//   ScopedEnv env;                // or several, one by one
//   env.Set("Q9CLIENT", nullptr); // removed
#ifndef TESTS_SUPPORT_SCOPEDENV_H
#define TESTS_SUPPORT_SCOPEDENV_H

#include <stdlib.h>

#include <map>
#include <string>
#include <utility>

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const char* name, const std::string& value) {
    Set(name, value.c_str());
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved) {
      if (old.first)
        setenv(name.c_str(), old.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable, or removes it when value is null.
  void Set(const char* name, const char* value) {
    if (!saved.count(name)) {
      const char* old = getenv(name);
      saved[name] = {old != nullptr, old ? old : ""};
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved;
};

#endif  // TESTS_SUPPORT_SCOPEDENV_H
