#include "client/handleregistry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/msgos.h"
#include "support/strbuf.h"
#include "tests/client/clienttesting.h"

using namespace q9;

namespace {

// Counts its destruction so deletions by the registry are visible.
class Tracked : public LastChance {
 public:
  explicit Tracked(int* deaths) : deaths(deaths) {}
  ~Tracked() override { ++*deaths; }

 private:
  int* deaths;
};

std::string Name(int i) { return "h" + std::to_string(i); }

TEST(HandleRegistryTest, RegisterLookupAndDeleteLeavesNameWithError) {
  int deaths = 0;
  Error e;
  HandleRegistry registry;
  auto* object = new Tracked(&deaths);
  registry.Register(StrPtr("file"), object, &e);
  ASSERT_FALSE(e.Failed());
  EXPECT_EQ(object, registry.Lookup(StrPtr("file"), &e));

  object->anyError = 1;
  delete object;
  // Each lookup of the gone object reports and counts.
  for (int i = 0; i < 2; ++i) {
    Error lookup;
    EXPECT_EQ(nullptr, registry.Lookup(StrPtr("file"), &lookup));
    EXPECT_TRUE(lookup.HasId(MsgOs::HandleDeleted));
    EXPECT_EQ(E_FATAL, lookup.GetSeverity());
  }
  // The destroyed object's flag (1) OR'd in, then two lookups counted.
  EXPECT_EQ(3, registry.TakeErrorCount(StrPtr("file")));
  EXPECT_EQ(0, registry.TakeErrorCount(StrPtr("file")));

  Error missing;
  EXPECT_EQ(nullptr, registry.Lookup(StrPtr("other"), &missing));
  EXPECT_TRUE(missing.HasId(MsgOs::HandleMissing));
  EXPECT_EQ(nullptr, registry.Lookup(StrPtr("other"), nullptr));
}

TEST(HandleRegistryTest, TenSlotsThenReuseOfAFreedOne) {
  int deaths = 0;
  HandleRegistry registry;
  Tracked* objects[HandleRegistry::MaxHandles];
  for (int i = 0; i < HandleRegistry::MaxHandles; ++i) {
    Error e;
    objects[i] = new Tracked(&deaths);
    registry.Register(StrPtr(Name(i).c_str()), objects[i], &e);
    ASSERT_FALSE(e.Failed()) << i;
  }
  auto* eleventh = new Tracked(&deaths);
  Error full;
  registry.Register(StrPtr("h10"), eleventh, &full);
  EXPECT_TRUE(full.HasId(MsgOs::HandleTooMany));
  EXPECT_EQ(nullptr, eleventh->entry);

  // Deleted but with its error count still pending: not yet free.
  objects[3]->anyError = 1;
  delete objects[3];
  Error stillFull;
  registry.Register(StrPtr("h10"), eleventh, &stillFull);
  EXPECT_TRUE(stillFull.Failed());

  EXPECT_EQ(1, registry.TakeErrorCount(StrPtr("h3")));
  Error reused;
  registry.Register(StrPtr("h10"), eleventh, &reused);
  EXPECT_FALSE(reused.Failed());
  EXPECT_EQ(eleventh, registry.Lookup(StrPtr("h10"), nullptr));
  EXPECT_EQ(nullptr, registry.FindEntry(StrPtr("h3"), nullptr));
  EXPECT_EQ(HandleRegistry::MaxHandles, registry.Count());
}

TEST(HandleRegistryTest, FlagErrorWithoutEntryMakesAnEmptyFailedSlot) {
  HandleRegistry registry;
  Error e;
  registry.FlagError(StrPtr("skipAdd"), &e);
  EXPECT_FALSE(e.Failed());
  HandleEntry* slot = registry.FindEntry(StrPtr("skipAdd"), nullptr);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(nullptr, slot->object);
  EXPECT_EQ(1, slot->anyError);
  EXPECT_EQ(1, registry.TakeErrorCount(StrPtr("skipAdd")));

  // The slot is free again and taken by the next name.
  int deaths = 0;
  auto* object = new Tracked(&deaths);
  registry.Register(StrPtr("next"), object, &e);
  EXPECT_EQ(1, registry.Count());
  EXPECT_EQ(object, registry.Lookup(StrPtr("next"), nullptr));
}

TEST(HandleRegistryTest, DestructionAndDeleteMarkedDeleteRegisteredObjects) {
  int deaths = 0;
  Error e;
  {
    HandleRegistry registry;
    auto* kept = new Tracked(&deaths);
    auto* marked = new Tracked(&deaths);
    marked->deleteWithRegistry = 1;
    registry.Register(StrPtr("kept"), kept, &e);
    registry.Register(StrPtr("marked"), marked, &e);
    registry.DeleteMarked();
    EXPECT_EQ(1, deaths);
    EXPECT_EQ(kept, registry.Lookup(StrPtr("kept"), nullptr));
    EXPECT_EQ(nullptr, registry.Lookup(StrPtr("marked"), nullptr));
  }
  EXPECT_EQ(2, deaths);
}

// FinishAll leaves the table as new: every object deleted (a failing one
// too), every name and pending failure forgotten, all ten slots free.
TEST(HandleRegistryTest, FinishAllForgetsEveryObjectNameAndFailure) {
  int deaths = 0;
  Error e;
  HandleRegistry registry;
  auto* failing = new Tracked(&deaths);
  failing->anyError = 1;
  registry.Register(StrPtr("open"), new Tracked(&deaths), &e);
  registry.Register(StrPtr("failing"), failing, &e);
  registry.FlagError(StrPtr("flagged"), &e);
  ASSERT_FALSE(e.Failed());
  registry.FinishAll();
  EXPECT_EQ(2, deaths);
  EXPECT_EQ(0, registry.Count());
  for (const char* name : {"open", "failing", "flagged"}) {
    EXPECT_EQ(nullptr, registry.FindEntry(StrPtr(name), nullptr)) << name;
    EXPECT_EQ(0, registry.TakeErrorCount(StrPtr(name))) << name;
  }
  for (int i = 0; i < HandleRegistry::MaxHandles; ++i) {
    registry.Register(StrPtr(Name(i).c_str()), new Tracked(&deaths), &e);
    ASSERT_FALSE(e.Failed()) << i;
  }
}

// Rebinding a live name finishes the old object at once; its failures
// belonged to the earlier use and do not count against the name.  The
// name keeps its slot even when a free slot lies before it.
TEST(HandleRegistryTest, RebindingANameDeletesTheOldObject) {
  int deaths = 0;
  Error e;
  HandleRegistry registry;
  auto* first = new Tracked(&deaths);
  registry.Register(StrPtr("first"), first, &e);
  auto* old = new Tracked(&deaths);
  registry.Register(StrPtr("merge"), old, &e);
  delete first;  // slot 0 is free now
  old->anyError = 1;

  auto* fresh = new Tracked(&deaths);
  registry.Register(StrPtr("merge"), fresh, &e);
  EXPECT_FALSE(e.Failed());
  EXPECT_EQ(2, deaths);
  EXPECT_EQ(fresh, registry.Lookup(StrPtr("merge"), nullptr));
  EXPECT_EQ(fresh, registry.ObjectAt(1));
  EXPECT_EQ(0, registry.TakeErrorCount(StrPtr("merge")));

  // Registering the bound object again keeps it.
  registry.Register(StrPtr("merge"), fresh, &e);
  EXPECT_EQ(2, deaths);
  EXPECT_EQ(fresh, registry.Lookup(StrPtr("merge"), nullptr));
}

// An object registered again under another name leaves its first slot, so
// the registry's destructor cannot delete it twice.
TEST(HandleRegistryTest, MovingAnObjectToAnotherNameEmptiesTheFirst) {
  int deaths = 0;
  Error e;
  {
    HandleRegistry registry;
    auto* object = new Tracked(&deaths);
    registry.Register(StrPtr("a"), object, &e);
    registry.Register(StrPtr("b"), object, &e);
    EXPECT_EQ(nullptr, registry.FindEntry(StrPtr("a"), nullptr)->object);
    EXPECT_EQ(object, registry.Lookup(StrPtr("b"), nullptr));
  }
  EXPECT_EQ(1, deaths);
}

// --- every service that registers, over a live handle ------------------------

// How many descriptors this process has open.
int OpenDescriptors() {
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int n = 0;
  while (dirent* entry = readdir(fds))
    if (entry->d_name[0] != '.') ++n;
  closedir(fds);
  return n - 1;  // the listing's own
}

// Each row leaves an object live under a handle, then has a service
// register its own object under the same name, and ends the command with
// both open.  Once the client has gone, the old object must have been
// finished: no descriptor left, no temporary file in the workspace, the
// alt-sync agent told to quit, the progress indicator deleted.  A variable
// handle holds only memory; the sanitizer build shows its leak.
TEST(HandleRebindTest, EveryRegisteringServiceFinishesTheObjectItReplaces) {
  std::string ws = Scratch() + "/ws-rebind";
  std::string file = ws + "/f.txt";
  std::string agentLog = ws + "/../rebind-agent.log";
  std::string replies = ws + "/../rebind-replies";

  auto openFile = [&](const std::string& handle) {
    return std::vector<Step>{
        Call("client-OpenFile",
             {{"path", file}, {"handle", handle}, {"type", "1"}}),
        Call("client-WriteFile", {{"handle", handle}, {"data", "new"}})};
  };
  auto merge = [&](const char* func, const std::string& handle) {
    return std::vector<Step>{
        Call(func, {{"path", file}, {"handle", handle}, {"type", "0"}})};
  };
  auto one = [](Step step) { return std::vector<Step>{std::move(step)}; };
  const Step altSync =
      Call("client-AltSync", {{"altSync", "check"}, {"confirm", "dm-Ok"}});
  const Step edit = Call("client-ReconcileEdit",
                         {{"path", ws + "/g.txt"}, {"confirm", "dm-Edit"}});
  const Step progress =
      Call("client-Progress", {{"handle", "p"}, {"type", "1"}, {"total", "5"}});
  const Step variable = Call("client-WriteVarPartial", {{"handle", "v"},
                                                        {"data", "abc"},
                                                        {"offset", "0"},
                                                        {"size", "10"},
                                                        {"sequence", "1"},
                                                        {"count", "3"}});
  struct Case {
    const char* what;
    std::vector<Step> live;
    std::vector<Step> rebind;
    bool agent;              // runs the scripted alt-sync agent
    bool indicator = false;  // the old object shows a progress indicator
  };
  const Case cases[] = {
      {"client-OpenMerge2 over a merge", merge("client-OpenMerge2", "m"),
       merge("client-OpenMerge2", "m"), false},
      {"client-OpenMerge3 over a merge", merge("client-OpenMerge3", "m"),
       merge("client-OpenMerge3", "m"), false},
      {"client-OpenFile over a merge", merge("client-OpenMerge3", "m"),
       openFile("m"), false},
      {"client-ReconcileEdit over a file", openFile("skipAdd"), one(edit),
       false},
      {"the alt-sync handler over a file", openFile("altSyncHandle"),
       one(altSync), true},
      {"a merge over the alt-sync handler", one(altSync),
       merge("client-OpenMerge3", "altSyncHandle"), true},
      {"a merge over a progress handle", one(progress),
       merge("client-OpenMerge2", "p"), false, true},
      {"a merge over a variable handle", one(variable),
       merge("client-OpenMerge3", "v"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf '" + ws + "'").c_str());
    mkdir(ws.c_str(), 0700);
    WriteFile(file, "a\n");
    std::remove(agentLog.c_str());
    if (c.agent) {
      WriteFile(replies, "{\"result\":true}\n{\"result\":true}\n");
      std::string setting = "python3 \"" Q9_TEST_DATA_DIR
                            "/altsync_agent.py\" \"" +
                            replies + "\" \"" + agentLog + "\"";
      setenv("Q9ALTSYNC", setting.c_str(), 1);
    }
    std::vector<Step> steps = c.live;
    steps.insert(steps.end(), c.rebind.begin(), c.rebind.end());
    int before = OpenDescriptors();
    std::vector<std::string> events;
    {
      ServiceSession s;
      s.Play(steps, 40);
      events = s.user.events;
    }
    unsetenv("Q9ALTSYNC");
    EXPECT_EQ(before, OpenDescriptors());
    EXPECT_EQ(1, EntryCount(ws)) << "no temporary file is left";
    EXPECT_EQ("a\n", ReadFile(file));
    if (c.agent) {
      std::string log = ReadFile(agentLog);
      EXPECT_NE(std::string::npos, log.find("<end>")) << log;
    }
    if (c.indicator) {
      EXPECT_NE(events.end(),
                std::find(events.begin(), events.end(), "progress-deleted"));
    }
  }
}

}  // namespace
