// Reference counts, the faults Problems() must report, and fault injection.
#include <functional>
#include <utility>

#include "browser_fixture.h"

namespace nptarvik6::headless {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;

class ReferenceTest : public BrowserTest {};

// The count starts at 2. A copy adds one, and a move passes the reference on without changing the
// count, leaving its source void. Overwriting a value drops one, and leaving the block ends the
// remaining extra holder.
TEST_F(ReferenceTest, ScriptValuesHoldOneReferenceEach) {
  Start();
  // The plug-in keeps one reference and hands one to the page.
  ScriptValue probe = browser_->ScriptableObject(npp_);
  NPObject* object = probe.object;
  EXPECT_THAT(browser_->ReferenceCount(object), Optional(2u));
  {
    ScriptValue copy = probe;
    EXPECT_THAT(browser_->ReferenceCount(object), Optional(3u));
    ScriptValue moved = std::move(copy);
    EXPECT_TRUE(copy.is_void());
    EXPECT_THAT(browser_->ReferenceCount(object), Optional(3u));
    moved = ScriptValue::Number(1);  // replacing a value releases the object
    EXPECT_THAT(browser_->ReferenceCount(object), Optional(2u));
    ScriptValue assigned;
    assigned = probe;
    EXPECT_THAT(browser_->ReferenceCount(object), Optional(3u));
  }
  EXPECT_THAT(browser_->ReferenceCount(object), Optional(2u));
  probe = {};
  // Only the plug-in's own reference remains; DestroyInstance then drops it and the object is
  // deallocated.
  EXPECT_THAT(browser_->ReferenceCount(object), Optional(1u));
  EXPECT_EQ(browser_->live_objects(), 1u);

  EXPECT_EQ(browser_->DestroyInstance(npp_), NPERR_NO_ERROR);
  // Cleared so that Finish does not destroy the instance a second time.
  npp_ = nullptr;
  EXPECT_EQ(tiny::record.deallocations, 1);
  EXPECT_EQ(browser_->ReferenceCount(object), std::nullopt);
  EXPECT_EQ(browser_->live_objects(), 0u);
  EXPECT_THAT(Finish(), IsEmpty());
}

TEST_F(ReferenceTest, AnObjectThePageStillHoldsOutlivesItsInstance) {
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  EXPECT_THAT(Finish(), IsEmpty());  // the page's reference is no leak
  EXPECT_EQ(tiny::record.deallocations, 0);
  probe = {};
  // The object dies only when the page releases it, after the instance and the plug-in are gone.
  EXPECT_EQ(tiny::record.deallocations, 1);
}

TEST_F(ReferenceTest, PlainObjectsWithoutAllocateAreTheHostsToFree) {
  Start();
  NPClass bare{};
  bare.structVersion = NP_CLASS_STRUCT_VERSION;
  // With no allocate hook the host allocates the object itself, starts its count at 1 and frees it
  // when the two releases bring the count to zero.
  NPObject* object = npn().createobject(npp_, &bare);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->_class, &bare);
  EXPECT_EQ(object->referenceCount, 1u);
  EXPECT_EQ(npn().retainobject(object), object);
  npn().releaseobject(object);
  npn().releaseobject(object);
  EXPECT_EQ(browser_->ReferenceCount(object), std::nullopt);
  EXPECT_THAT(Finish(), IsEmpty());
}

class ProblemTest : public BrowserTest {};

TEST_F(ProblemTest, ReportsEachFaultOnce) {
  struct Case {
    const char* expected;
    std::function<void(ProblemTest&)> fault;
    std::function<void(ProblemTest&)> cleanup = nullptr;
  };
  // Static so that the captureless fault and cleanup lambdas can share the object, which must
  // outlive Finish.
  static NPObject* kept = nullptr;
  const Case cases[] = {
      {"leak: block #1 of 8 bytes (NPN_MemAlloc call #1) was never freed",
       [](ProblemTest& t) { t.npn().memalloc(8); }},
      {"holds 1 reference(s) the plug-in never released",
       [](ProblemTest& t) { kept = t.npn().createobject(t.npp_, &tiny::probe_class); },
       [](ProblemTest& t) { t.npn().releaseobject(kept); }},
      {"released after its count reached zero (release below zero)",
       [](ProblemTest& t) {
         NPObject* object = t.npn().createobject(t.npp_, &tiny::probe_class);
         t.npn().releaseobject(object);
         t.npn().releaseobject(object);
       }},
      {"NPN_HasMethod: object #1 was already deallocated",
       [](ProblemTest& t) {
         NPObject* object = t.npn().createobject(t.npp_, &tiny::probe_class);
         t.npn().releaseobject(object);
         t.npn().hasmethod(t.npp_, object, t.Id("x"));
       }},
      {"NPN_Evaluate: null result pointer",
       [](ProblemTest& t) {
         NPObject* window = nullptr;
         t.npn().getvalue(t.npp_, NPNVWindowNPObject, &window);
         NPString script = {"1", 1};
         t.npn().evaluate(t.npp_, window, &script, nullptr);
         t.npn().releaseobject(window);
       }},
      {"the window object holds 1 reference(s) the plug-in never released",
       [](ProblemTest& t) {
         NPObject* window = nullptr;
         t.npn().getvalue(t.npp_, NPNVWindowNPObject, &window);
       }},
      {"NPN_ReleaseObject: the window object released a reference the plug-in does not hold",
       [](ProblemTest& t) {
         NPObject* window = nullptr;
         t.npn().getvalue(t.npp_, NPNVWindowNPObject, &window);
         t.npn().releaseobject(window);
         t.npn().releaseobject(window);
       }},
      {"was not allocated with NPN_MemAlloc",
       [](ProblemTest& t) {
         static char not_a_block[4];
         t.npn().memfree(not_a_block);
       }},
      {"NPN_MemFree: double free",
       [](ProblemTest& t) {
         void* block = t.npn().memalloc(4);
         t.npn().memfree(block);
         t.npn().memfree(block);
       }},
      {"NPN_ReleaseVariantValue: ",  // a String result the plug-in made itself
       [](ProblemTest& t) {
         static char text[] = "abc";
         NPVariant value;
         value.type = NPVariantType_String;
         value.value.stringValue = NPString{text, 3};
         t.npn().releasevariantvalue(&value);
       }},
      {"NPN_CreateObject: instance ",  // after NPP_Destroy
       [](ProblemTest& t) {
         NPP gone = t.npp_;
         t.browser_->DestroyInstance(gone);
         // Cleared so that Finish does not destroy the gone instance again.
         t.npp_ = nullptr;
         t.npn().createobject(gone, &tiny::probe_class);
       }},
  };
  // Every case gets a fresh session and must yield exactly one problem. Cleanup runs after Finish,
  // so the leak is reported before it is undone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Start();
    c.fault(*this);
    EXPECT_THAT(Finish(), ElementsAre(HasSubstr(c.expected)));
    if (c.cleanup) c.cleanup(*this);
  }
}

// A session that releases everything it obtains and frees every block reports nothing.
TEST_F(ProblemTest, AbsentInACleanSession) {
  Start();
  ScriptValue probe = browser_->ScriptableObject(npp_);
  EXPECT_TRUE(browser_->Call(probe, "echo", {ScriptValue::String("x")}).ok);
  NPObject* window = nullptr;
  ASSERT_EQ(npn().getvalue(npp_, NPNVWindowNPObject, &window), NPERR_NO_ERROR);
  npn().releaseobject(window);
  npn().memfree(npn().memalloc(3));
  probe = {};
  EXPECT_THAT(Finish(), IsEmpty());
}

class FaultInjectionTest : public BrowserTest {};

TEST_F(FaultInjectionTest, FailsExactlyTheNthMemAlloc) {
  struct Case {
    int nth;
    int failing;  // 1-based among three calls; 0: none
  };
  const Case cases[] = {{1, 1}, {3, 3}, {4, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nth);
    Start();
    npn().memfree(npn().memalloc(1));  // calls before the request do not count
    // FailMemAllocAt counts from this request: nth 1 fails the first of the three loop
    // allocations, nth 4 falls past them, and 0 fails none.
    browser_->FailMemAllocAt(c.nth);
    // Blocks the host makes for its own results are never failed.
    npn().memfree(npn().utf8fromidentifier(Id("name")));
    for (int call = 1; call <= 3; ++call) {
      void* block = npn().memalloc(16);
      EXPECT_EQ(block == nullptr, call == c.failing) << "call " << call;
      // Freeing the failed call's null block raises no problem, as the empty Finish result shows.
      npn().memfree(block);
    }
    // The allocation before the request plus the three loop calls; the block for the identifier's
    // name is not counted.
    EXPECT_EQ(browser_->mem_alloc_calls(), 4);
    EXPECT_THAT(Finish(), IsEmpty());
  }
}

TEST_F(FaultInjectionTest, FailsTheNthCreateObjectWithoutAllocating) {
  Start();
  // The failed second call creates nothing, so three calls leave two live objects.
  browser_->FailCreateObjectAt(2);
  NPObject* first = npn().createobject(npp_, &tiny::probe_class);
  NPObject* second = npn().createobject(npp_, &tiny::probe_class);
  NPObject* third = npn().createobject(npp_, &tiny::probe_class);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(browser_->create_object_calls(), 3);
  EXPECT_EQ(browser_->live_objects(), 2u);
  npn().releaseobject(first);
  npn().releaseobject(third);

  // The failure reaches the plug-in's own NPP_GetValue.
  browser_->FailCreateObjectAt(1);
  EXPECT_TRUE(browser_->ScriptableObject(npp_).is_void());
  EXPECT_TRUE(browser_->ScriptableObject(npp_).is_object());
  EXPECT_THAT(Finish(), IsEmpty());
  // first, third and the scriptable object from the second lookup; the failed calls allocated
  // nothing to free.
  EXPECT_EQ(tiny::record.deallocations, 3);
}

}  // namespace
}  // namespace nptarvik6::headless
