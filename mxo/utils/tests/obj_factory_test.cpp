// Type registry and object holders: registration, creation by type id, type
// changes, configuration and release through the optional capabilities.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/ObjFactory.h"

using namespace utils;

namespace {

std::vector<std::string>& journal() {
  static std::vector<std::string> j;
  return j;
}

// An object offering the capabilities chosen at creation.
class Probe : public Object, public IConfigSet, public IObjectNotify, public ICloser {
 public:
  Probe(std::string name, bool hasSet, bool hasNotify, bool hasClose, Error setAnswer = Error())
      : name(std::move(name)), hasSet(hasSet), hasNotify(hasNotify), hasClose(hasClose), setAnswer(setAnswer) {}
  Error SetConfig(const Any& conf) override {
    journal().push_back(name + ".SetConfig(" + conf.Text() + ")");
    return setAnswer;
  }
  std::pair<Any, Error> OnObjectNotify(const Any&, int code, const Any& arg) override {
    journal().push_back(name + ".Notify(" + std::to_string(code) + "," + arg.Text() + ")");
    return {Any(), Error()};
  }
  Error Close() override {
    journal().push_back(name + ".Close");
    return NewError("close fails, ignored");
  }
  std::string name;
  bool hasSet, hasNotify, hasClose;
  Error setAnswer;
};

// Wrappers that expose only some capabilities to the probes.
class SetOnly : public Object, public IConfigSet {
 public:
  explicit SetOnly(std::shared_ptr<Probe> p) : p(std::move(p)) {}
  Error SetConfig(const Any& c) override { return p->SetConfig(c); }
  std::shared_ptr<Probe> p;
};
class NotifyOnly : public Object, public IObjectNotify {
 public:
  explicit NotifyOnly(std::shared_ptr<Probe> p) : p(std::move(p)) {}
  std::pair<Any, Error> OnObjectNotify(const Any& s, int c, const Any& a) override { return p->OnObjectNotify(s, c, a); }
  std::shared_ptr<Probe> p;
};
class CloseOnly : public Object, public ICloser {
 public:
  explicit CloseOnly(std::shared_ptr<Probe> p) : p(std::move(p)) {}
  Error Close() override { return p->Close(); }
  std::shared_ptr<Probe> p;
};

// Registers a type whose create function logs its arguments and makes an
// object with the given capabilities.
void registerType(const std::string& type, const std::string& kind, Error setAnswer = Error()) {
  RegisterCreate(type, [type, kind, setAnswer](const AnyList& args) -> std::pair<Any, Error> {
    std::string a;
    for (const auto& x : args) a += (a.empty() ? "" : ",") + x.Text();
    journal().push_back("create " + type + "(" + a + ")");
    auto p = std::make_shared<Probe>(type, true, true, true, setAnswer);
    if (kind == "set") return {Any(std::make_shared<SetOnly>(p)), Error()};
    if (kind == "notify") return {Any(std::make_shared<NotifyOnly>(p)), Error()};
    if (kind == "close") return {Any(std::make_shared<CloseOnly>(p)), Error()};
    if (kind == "fail") return {Any(), NewError("cannot make " + type)};
    return {Any(p), Error()};
  });
}

struct Registered {
  Registered() {
    registerType("t.set", "set");
    registerType("t.notify", "notify");
    registerType("t.close", "close");
    registerType("t.fail", "fail");
    registerType("t.same", "set", UnChangedErr());
    registerType("t.refuse", "set", NewError("bad conf"));
  }
};

void setUpTypes() { static Registered once; }

ObjPojo::ObjCallback logCb(const std::string& what) {
  return [what](const Any& o) {
    auto* p = o.Obj();
    std::string name;
    if (auto* s = dynamic_cast<SetOnly*>(p)) name = s->p->name;
    else if (auto* n = dynamic_cast<NotifyOnly*>(p)) name = n->p->name;
    else if (auto* c = dynamic_cast<CloseOnly*>(p)) name = c->p->name;
    journal().push_back(what + " " + name);
  };
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(ObjRegistry, RegisterTwiceKeepsTheFirst) {
  static bool firstRun = true;  // the registry lives as long as the process
  Error e1 = RegisterCreate("a", [](const AnyList&) { return std::pair<Any, Error>{Any(1), Error()}; });
  if (firstRun) {
    ASSERT_FALSE(e1);
  }
  firstRun = false;
  testing::internal::CaptureStderr();
  Error e = RegisterCreate("a", [](const AnyList&) { return std::pair<Any, Error>{Any(2), Error()}; });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Msg(), "a is registed!");
  EXPECT_EQ(err, "a is registed\n");
  auto [obj, cerr] = CreateInstance("a", {});
  EXPECT_FALSE(cerr);
  EXPECT_EQ(obj, Any(1));

  auto [none, uerr] = CreateInstance("zz", {Any("x")});
  EXPECT_TRUE(none.IsNone());
  EXPECT_EQ(uerr.Msg(), "[zz] is not registed!");

  // the argument list goes through as given, also when empty; an object and
  // an error together are passed on as both
  (void)RegisterCreate("echo", [](const AnyList& args) {
    return std::pair<Any, Error>{Any(AnyList(args)), args.empty() ? NewError("no args") : Error()};
  });
  auto [e0, err0] = CreateInstance("echo", {});
  EXPECT_EQ(e0, Any(AnyList{}));
  EXPECT_EQ(err0.Msg(), "no args");
  auto [e2, err2] = CreateInstance("echo", {Any("id"), Any(7)});
  EXPECT_EQ(e2, Any(AnyList{Any("id"), Any(7)}));
  EXPECT_FALSE(err2);
}

TEST(ObjRegistry, CreateFunctionMayUseTheRegistry) {
  // a create function that registers and creates others does not dead-lock
  RegisterCreate("outer", [](const AnyList&) {
    RegisterCreate("inner", [](const AnyList&) { return std::pair<Any, Error>{Any(5), Error()}; });
    return CreateInstance("inner", {});
  });
  auto [v, err] = CreateInstance("outer", {});
  EXPECT_FALSE(err);
  EXPECT_EQ(v, Any(5));

  std::atomic<int> ok{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      for (int k = 0; k < 200; ++k) {
        RegisterCreate("par" + std::to_string(i) + "_" + std::to_string(k),
                       [](const AnyList&) { return std::pair<Any, Error>{Any(1), Error()}; });
        if (!CreateInstance("par" + std::to_string((i + 1) % 8) + "_" + std::to_string(k), {}).second) ++ok;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_GT(ok.load(), 0);
}

TEST(ObjHolder, CheckInnerObjectFollowsTheTypeId) {
  setUpTypes();
  ObjPojo h("p1");
  auto R = logCb("release");
  auto C = logCb("created");

  journal().clear();
  EXPECT_FALSE(h.CheckInnerObject("", R, C));  // empty on an empty holder: nothing
  EXPECT_TRUE(journal().empty());

  EXPECT_FALSE(h.CheckInnerObject("t.set", R, C));
  Any first = h.GetObject();
  EXPECT_FALSE(h.CheckInnerObject("t.set", R, C));  // same type: nothing happens
  EXPECT_EQ(h.GetObject(), first);
  EXPECT_EQ(journal(), (Lines{"create t.set(p1)", "created t.set"}));

  journal().clear();
  EXPECT_FALSE(h.CheckInnerObject("t.notify", R, C));
  // the holder neither notifies nor closes the old object: that is R's business
  EXPECT_EQ(journal(), (Lines{"release t.set", "create t.notify(p1)", "created t.notify"}));

  journal().clear();
  EXPECT_FALSE(h.CheckInnerObject("NONE", R, C));
  EXPECT_EQ(journal(), (Lines{"release t.notify"}));
  EXPECT_TRUE(h.GetObject().IsNone());
  EXPECT_EQ(h.ObjType(), "NONE");

  // lower-case none is a type id like any other
  Error e = h.CheckInnerObject("none", R, C);
  EXPECT_EQ(e.Msg(), "[none] is not registed!");

  // a failing create keeps the type and no object, and is tried again
  journal().clear();
  EXPECT_EQ(h.CheckInnerObject("t.fail", R, C).Msg(), "cannot make t.fail");
  EXPECT_EQ(h.ObjType(), "t.fail");
  EXPECT_TRUE(h.GetObject().IsNone());
  EXPECT_EQ(h.CheckInnerObject("t.fail", R, C).Msg(), "cannot make t.fail");
  EXPECT_EQ(journal(), (Lines{"create t.fail(p1)", "create t.fail(p1)"}));
}

TEST(ObjHolder, ReloadConfExConfiguresThenStores) {
  setUpTypes();
  auto R = logCb("release");
  auto C = logCb("created");
  ObjPojo h("p2");

  journal().clear();
  EXPECT_FALSE(h.ReloadConfEx("t.set", Any("c1"), R, C));
  EXPECT_FALSE(h.ReloadConfEx("t.set", Any("c2"), R, C));
  EXPECT_EQ(journal(), (Lines{"create t.set(p2)", "t.set.SetConfig(c1)", "created t.set", "t.set.SetConfig(c2)"}));

  // an object with only notifications gets code 2 with the configuration;
  // the old object is released first (it offers no notification: Close)
  journal().clear();
  EXPECT_FALSE(h.ReloadConfEx("t.notify", Any("c3"), R, C));
  EXPECT_EQ(journal(), (Lines{"create t.notify(p2)", "t.notify.Notify(2,c3)", "created t.notify"}));

  // "changed nothing": returned for a held object, success for a new one
  ObjPojo u("p3");
  EXPECT_FALSE(u.ReloadConfEx("t.same", Any("x"), R, C));
  EXPECT_FALSE(u.GetObject().IsNone());
  Error same = u.ReloadConfEx("t.same", Any("x"), R, C);
  EXPECT_TRUE(IsUnChangedErr(same));
  EXPECT_EQ(same.Msg(), "UnChangedErr");
  EXPECT_FALSE(IsUnChangedErr(NewError("UnChangedErr")));  // recognised by kind, not text

  // a new object that refuses its first configuration is not kept
  journal().clear();
  ObjPojo r("p4");
  EXPECT_EQ(r.ReloadConfEx("t.refuse", Any("bad"), R, C).Msg(), "bad conf");
  EXPECT_TRUE(r.GetObject().IsNone());
  EXPECT_EQ(journal(), (Lines{"create t.refuse(p4)", "t.refuse.SetConfig(bad)"}));

  EXPECT_FALSE(r.ReloadConf("NONE", Any()));
  EXPECT_TRUE(r.GetObject().IsNone());
}

TEST(ObjHolder, ReleaseObjPrefersNotificationOverClose) {
  setUpTypes();
  auto R = logCb("release");
  ObjPojo n("n");
  n.CheckInnerObject("t.notify", nullptr, nullptr);
  journal().clear();
  EXPECT_FALSE(n.ReleaseObj(R));
  EXPECT_EQ(journal(), (Lines{"t.notify.Notify(1," + Any().Text() + ")", "release t.notify"}));
  EXPECT_EQ(n.ObjType(), "t.notify");

  ObjPojo c("c");
  c.CheckInnerObject("t.close", nullptr, nullptr);
  journal().clear();
  EXPECT_FALSE(c.ReleaseObj(R));  // Close fails: ignored
  EXPECT_EQ(journal(), (Lines{"t.close.Close"}));
  EXPECT_TRUE(c.GetObject().IsNone());

  journal().clear();
  EXPECT_FALSE(c.ReleaseObj(R));
  EXPECT_TRUE(journal().empty());

  // probing an object that offers nothing
  auto [offered, err] = TrySetConfig(Any(5), Any());
  EXPECT_FALSE(offered);
  EXPECT_FALSE(err);
  EXPECT_FALSE(TryObjectNotify(Any(), Any(), 1, Any()).offered);
}

namespace {
// The operations of a grouped map that the holder lookups use.
struct TinyGroup {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ObjPojo>> m;
  std::pair<std::shared_ptr<ObjPojo>, bool> Load(const std::string& k) {
    std::lock_guard lk(mu);
    auto it = m.find(k);
    return it == m.end() ? std::pair<std::shared_ptr<ObjPojo>, bool>{nullptr, false}
                         : std::pair<std::shared_ptr<ObjPojo>, bool>{it->second, true};
  }
  std::pair<std::shared_ptr<ObjPojo>, bool> LoadOrStore(const std::string& k, std::shared_ptr<ObjPojo> v) {
    std::lock_guard lk(mu);
    auto [it, ins] = m.try_emplace(k, std::move(v));
    return {it->second, !ins};
  }
};
}  // namespace

TEST(ObjHolder, GroupLookupGivesOneHolderPerId) {
  TinyGroup g;
  EXPECT_EQ(FindObjPojoByGroup(g, "x"), nullptr);
  std::vector<std::shared_ptr<ObjPojo>> got(16);
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) ts.emplace_back([&, i] { got[i] = CheckGetObjPojoByGroup(g, "x"); });
  for (auto& t : ts) t.join();
  std::set<ObjPojo*> distinct;
  for (auto& p : got) distinct.insert(p.get());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(got[0]->GetId(), "x");
  EXPECT_EQ(FindObjPojoByGroup(g, "x"), got[0]);
}
