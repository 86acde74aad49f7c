/*
 * Holds one decoded copy of the node's record: the constructor reads it, Start, Update and End
 * change its transfer fields, and Write puts the whole record back at offset 0. Once file_ is
 * empty, Write does nothing.
 */
#include "bimodem/call_status.h"

#include "platform/runtime_error.h"

namespace kx::bimodem {

namespace {

constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

CallStatus::CallStatus(const DosPaths& paths, const std::string& sbbs_dir) {
  const std::string path = sbbs_dir + NodeStatusRecord::kFileName;
  try {
    if (!DosFileExists(paths, path)) return;
    file_.emplace(paths, path, OpenMode::Update);
    record_ = NodeStatusRecord::Decode(file_->ReadAt(0, NodeStatusRecord::kSize));
  } catch (const RuntimeError&) {
    file_.reset();
  }
}

void CallStatus::Start(const std::string& name, long long total, char direction) {
  started_ = Clock::now();
  record_.State = CallState::Transfer;
  record_.Direction = direction;
  record_.File = name;
  record_.Bytes = 0;
  record_.Total = total;
  record_.Rate = 0;
  Write(true);
}

void CallStatus::Update(long long bytes, long long total) {
  record_.Bytes = bytes;
  // A negative total keeps the one already recorded, which End relies on.
  if (total >= 0) record_.Total = total;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  // 50,000 bytes after 2,000 ms give 25,000 a second; at 0 ms the rate is 0, avoiding a division
  // by zero.
  record_.Rate = ms > 0 ? static_cast<std::uint32_t>(std::min<long long>(bytes * 1000 / ms, UINT32_MAX)) : 0;
  Write(false);
}

void CallStatus::End(long long bytes) {
  Update(bytes, -1);
  // Update's write may have been held back by kEvery, so the final count is forced out.
  Write(true);
}

void CallStatus::Write(bool at_once) {
  if (!file_) return;
  const auto now = Clock::now();
  if (!at_once && now - written_ < kEvery) return;
  written_ = now;
  try {
    file_->WriteAt(0, record_.Encode());
  } catch (const RuntimeError&) {
    file_.reset();
  }
}

}  // namespace kx::bimodem
