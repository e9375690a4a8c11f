#include "client/threadedtransfer.h"

#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "charset/clienttranslation.h"
#include "client/client.h"
#include "client/clientapi.h"
#include "client/clientsettings.h"
#include "client/protocollevels.h"
#include "session/librarycontrol.h"
#include "support/error.h"
#include "support/interrupthandler.h"
#include "support/strarray.h"
#include "support/strdict.h"

namespace q9 {

namespace {

// Suspends the process's SIGINT clean-up for its lifetime (the callbacks
// are not safe while workers run), unless it already was.
class InterruptSuspension {
 public:
  InterruptSuspension() : wasSuspended(GlobalInterruptHandler.IsSuspended()) {
    GlobalInterruptHandler.Suspend();
  }
  ~InterruptSuspension() {
    if (!wasSuspended) GlobalInterruptHandler.Resume();
  }
  InterruptSuspension(const InterruptSuspension&) = delete;
  InterruptSuspension& operator=(const InterruptSuspension&) = delete;

 private:
  int wasSuspended;
};

// Brackets a worker thread with the library's per-thread start-up and
// teardown.
class WorkerThreadScope {
 public:
  WorkerThreadScope() { LibraryControl::ThreadStartup(kFlags, &ignored); }
  ~WorkerThreadScope() { LibraryControl::ThreadTeardown(kFlags, &ignored); }
  WorkerThreadScope(const WorkerThreadScope&) = delete;
  WorkerThreadScope& operator=(const WorkerThreadScope&) = delete;

 private:
  static constexpr int kFlags = LibraryControl::CoreParts;
  Error ignored;
};

}  // namespace

int ThreadedKeepAlive::ShouldContinue() {
  return GlobalInterruptHandler.WasInterrupted() ? 0 : 1;
}

// What every worker of one transfer shares; read only while they run.
struct ThreadedTransfer::Job {
  ClientApi* parent;
  const char* command;
  std::vector<const char*> argv;
  StrDict* protocolVars;
};

ThreadedTransfer::ThreadedTransfer() : ClientUser(0, DefaultApiLevel) {}

ThreadedTransfer::~ThreadedTransfer() = default;

// ---- the transfer -----------------------------------------------------------

int ThreadedTransfer::Transfer(ClientApi* parent, ClientUser* user,
                               const char* command, StrArray* args,
                               StrDict* protocolVars, int threads, Error* e) {
  realUser = user;
  Job job{parent, command, {}, protocolVars};
  for (int i = 0; args && i < args->Count(); ++i)
    job.argv.push_back(args->Get(i)->Text());

  bool extensionsWereOn = parent->ExtensionsOn();
  parent->TurnOffExtensions();
  int failed = 0;
  {
    InterruptSuspension suspension;
    std::vector<std::future<int>> workers;
    for (int i = 0; i < threads; ++i) workers.push_back(StartWorker(job));
    for (std::future<int>& worker : workers) failed += worker.get();
  }
  // The workers' Clients are gone: forget the last one attached.
  AttachClient(nullptr);
  AttachSettings(nullptr);
  if (extensionsWereOn) parent->TurnOnExtensions(e);
  return failed;
}

std::future<int> ThreadedTransfer::StartWorker(const Job& job) {
  auto task = [this, &job] { return RunWorkerThread(job); };
  try {
    return std::async(std::launch::async, task);
  } catch (const std::system_error&) {
    // No thread to be had: the worker runs when its result is collected.
    return std::async(std::launch::deferred, task);
  }
}

int ThreadedTransfer::RunWorkerThread(const Job& job) {
  WorkerThreadScope scope;
  try {
    return RunWorker(job);
  } catch (...) {
    return 1;
  }
}

// ---- one worker -------------------------------------------------------------

namespace {

// Sets a new worker up like its parent; the caller holds the engine's
// mutex, so the parent is read by one worker at a time.
void ConfigureWorker(ClientApi& worker, ClientApi* parent,
                     StrDict* protocolVars) {
  StrPtr name, value;
  for (int i = 0; protocolVars && protocolVars->PairAt(i, name, value); ++i)
    worker.OfferProtocol(StrBuf(name).Text(), StrBuf(value).Text());
  worker.OfferProtocol("api", StrDecimal(kWorkerApiLevel).Text());
  worker.OfferProtocol("enableStreams", "");
  worker.OfferProtocol("enableGraph", "");
  worker.OfferProtocol("expandAndmaps", "");

  if (int charset = parent->OutputCharsetCode())
    worker.SetTranslation(charset, ClientTranslation::kSameAsDefault,
                          ClientTranslation::kSameAsDefault,
                          ClientTranslation::kSameAsDefault);
  worker.SetServerPort(parent->ServerPort());
  worker.SetUserName(parent->UserName());
  worker.SetClientName(parent->ClientName());
  const StrPtr& password = parent->UserPassword();
  if (!password.IsEmpty()) worker.SetUserPassword(password);
  worker.OfferProtocolFlag("tag");
  worker.SetProgramName(parent->ProgramName());
  // The worker guards the files its parent guards, wherever they were set.
  ClientSettings& settings = parent->GetClient()->Setting();
  worker.SetTicketFilePath(settings.TicketFilePath());
  worker.SetTrustFilePath(settings.TrustFilePath());
}

}  // namespace

int ThreadedTransfer::RunWorker(const Job& job) {
  std::unique_ptr<ClientApi> worker;
  Error e;
  {
    // One worker connects at a time.
    std::lock_guard<std::mutex> lock(mutex);
    worker.reset(new ClientApi);
    ConfigureWorker(*worker, job.parent, job.protocolVars);
    worker->Init(&e);
    worker->SetProgramVersion(job.parent->ProgramVersion());
    worker->SetKeepAlive(&keepAlive);
  }
  if (e.Failed()) {
    HandleError(&e);
    return 1;
  }
  worker->SetCommandArgs(static_cast<int>(job.argv.size()), job.argv.data());
  worker->Run(job.command, this);
  // A connection lost during the command was reported then; Final gives
  // the same failure back.
  bool reported = worker->ConnectionLost();
  worker->Final(&e);
  if (e.Failed()) {
    if (!reported) HandleError(&e);
    return 1;
  }
  return worker->ErrorCount() ? 1 : 0;
}

// ---- output to the transfer's user ------------------------------------------

void ThreadedTransfer::HandleError(Error* e) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->HandleError(e);
}

void ThreadedTransfer::Message(Error* e) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->Message(e);
}

void ThreadedTransfer::OutputError(const char* text) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->OutputError(text);
}

void ThreadedTransfer::OutputInfo(char level, const char* text) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->OutputInfo(level, text);
}

void ThreadedTransfer::OutputBinary(const char* data, int length) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->OutputBinary(data, length);
}

void ThreadedTransfer::OutputText(const char* data, int length) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->OutputText(data, length);
}

void ThreadedTransfer::OutputTagged(StrDict* record) {
  std::lock_guard<std::mutex> lock(mutex);
  realUser->OutputTagged(record);
}

int ThreadedTransfer::OutputTaggedPartial(StrDict* record) {
  std::lock_guard<std::mutex> lock(mutex);
  return realUser->OutputTaggedPartial(record);
}

ClientProgress* ThreadedTransfer::MakeProgressForSize(int type, int64_t size) {
  if (!realUser->AllowsParallelProgress()) return nullptr;
  return realUser->MakeProgressForSize(type, size);
}

ClientProgress* ThreadedTransfer::MakeProgress(int type) {
  if (!realUser->AllowsParallelProgress()) return nullptr;
  return realUser->MakeProgress(type);
}

}  // namespace q9
