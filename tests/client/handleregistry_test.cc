#include "client/handleregistry.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error.h"
#include "support/msgos.h"
#include "support/strbuf.h"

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

// Rebinding a name detaches the old object: destroying it afterwards must
// leave the new object in the slot (and the registry deletes the new one).
TEST(HandleRegistryTest, RebindDetachesTheOldObject) {
  int deaths = 0;
  Error e;
  auto* old = new Tracked(&deaths);
  {
    HandleRegistry registry;
    auto* fresh = new Tracked(&deaths);
    registry.Register(StrPtr("merge"), old, &e);
    registry.Register(StrPtr("merge"), fresh, &e);
    EXPECT_EQ(nullptr, old->entry);
    delete old;
    Error lookup;
    EXPECT_EQ(fresh, registry.Lookup(StrPtr("merge"), &lookup));
    EXPECT_FALSE(lookup.Failed());
  }
  EXPECT_EQ(2, deaths);  // no leak of the new object under ASan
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

}  // namespace
