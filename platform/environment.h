// The process environment as a value, so that every reader of a setting can
// be given a made-up one in a test.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace kx {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  Environment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
  static Environment FromProcess();

  std::optional<std::string> Get(const std::string& name) const;
  void Set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void Unset(const std::string& name) { vars_.erase(name); }
  const std::map<std::string, std::string>& All() const { return vars_; }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace kx
