#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <cstring>

#include "plg/plgbase/PlgLoader.h"
#include "plg/plgnet/Multipart.h"
#include "plg/plgnet/NetHttpUpload.h"
#include "plgnet_fixture.h"
#include "MyProj/PrjHttpClt/tests/local_peer.h"
#include "mnet/NetConn.h"

namespace plgnettest {
namespace {

namespace fs = std::filesystem;

TEST(FileServerPlugin, ServesListsAndReleasesItsFolder) {
  TempDir d;
  d.Write("x.txt", "hello");
  d.Write("sub/y.txt", "y");
  const std::string item =
      R"({"id":"fsv","type":"net.http.filesvr","conf":{"pattern":"/files/","path":")" + d.path() + R"("}})";
  ASSERT_FALSE(Call("POST", "/sys/cmd", item).status != 200);
  Reply f = Call("GET", "/files/x.txt");
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body, "hello");
  Reply list = Call("GET", "/files/");
  EXPECT_EQ(list.status, 200);
  EXPECT_FALSE(list.hdr.Has("Access-Control-Allow-Origin"));  // no wildcard unless configured
  EXPECT_LT(list.body.find("sub/"), list.body.find("x.txt")) << list.body;  // folders first
  ASSERT_FALSE(Apply(R"({"id":"fsv","type":"net.http.filesvr","conf":{"http-allow-cross-access":"true"}})").err);
  EXPECT_EQ(Call("GET", "/files/").hdr.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Call("GET", "/files").status, 404);

  // the same item again changes nothing; a JSON listing in capitals does
  ASSERT_FALSE(Apply(item).err);
  ASSERT_FALSE(Apply(R"({"id":"fsv","type":"net.http.filesvr","conf":{"listtype":"JSON"}})").err);
  Reply js = Call("GET", "/files/");
  EXPECT_TRUE(wrapper::NewSVFromBuf(js.body).ok()) << js.body;
  ASSERT_FALSE(Apply(R"({"id":"fsv","type":"net.http.filesvr","conf":{"listfiles":"false"}})").err);
  EXPECT_EQ(Call("GET", "/files/").body, "404 not found\n");
  EXPECT_EQ(Call("GET", "/files/x.txt").body, "hello");

  ASSERT_FALSE(Apply(R"({"id":"fsv","type":"NONE"})").err);
  EXPECT_EQ(Call("GET", "/files/x.txt").body, "404 page not found\n");
}

TEST(FileServerPlugin, RefusesToPublishTheFileSystemRoot) {
  auto r = Apply(R"({"id":"fsroot","type":"net.http.filesvr","conf":{"pattern":"/root/","path":"/"}})");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(Call("GET", "/root/etc/hostname").status, 404);
  (void)Apply(R"({"id":"fsroot","type":"NONE"})");
}

// A folder that cannot be served is named in the log and the message list;
// the item stays and serves the folder once it exists.
TEST(FileServerPlugin, NamesAFolderItCannotServe) {
  TempDir d;
  d.Write("plainfile", "not a folder");
  struct Case {
    std::string path;
    const char* why;  // nullptr: a folder that works
  } cases[] = {
      {d.path() + "/nosuch", "No such file or directory"},
      {d.path() + "/plainfile/sub", "Not a directory"},
      {d.path() + "/plainfile", "Not a directory"},
      {d.path(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    Reply r = Call("POST", "/sys/cmd",
                   R"({"id":"fsmiss","type":"net.http.filesvr","conf":{"pattern":"/fsmiss/","path":")" + c.path + R"("}})");
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string msgs = Call("GET", "/plug/fsmiss/status?type=98&n=10").body;
    const auto logged = log.Stop();
    if (c.why) {
      EXPECT_TRUE(anyContains(logged, "[" + c.path + "]无法访问:" + c.why));
      EXPECT_NE(msgs.find("[" + c.path + "]无法访问:" + c.why), std::string::npos) << msgs;
    } else {
      EXPECT_FALSE(anyContains(logged, "无法访问"));
      EXPECT_EQ(msgs.find("无法访问"), std::string::npos) << msgs;
    }
    ASSERT_FALSE(Apply(R"({"id":"fsmiss","type":"NONE"})").err);
  }
  ASSERT_FALSE(Apply(R"({"id":"fsmiss","type":"net.http.filesvr","conf":{"pattern":"/fsmiss/","path":")" + d.path() +
                     R"(/later"}})")
                   .err);
  EXPECT_EQ(Call("GET", "/fsmiss/x.txt").status, 404);
  d.Write("later/x.txt", "made later");
  EXPECT_EQ(Call("GET", "/fsmiss/x.txt").body, "made later");
  ASSERT_FALSE(Apply(R"({"id":"fsmiss","type":"NONE"})").err);
}

std::string multipartBody(const std::string& boundary, const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& fileField, const std::string& fileName, const std::string& data) {
  std::string b;
  for (const auto& [k, v] : fields)
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  if (!fileField.empty())
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + data + "\r\n";
  b += "--" + boundary + "--\r\n";
  return b;
}

Reply upload(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
             const std::string& fileName, const std::string& data, const std::string& fileField = "upfile") {
  whttp::ClientRequest rq;
  rq.Method = "POST";
  rq.Url = Base() + path;
  rq.Hdr.Set("Content-Type", "multipart/form-data; boundary=XyZ123");
  rq.Body = multipartBody("XyZ123", fields, fileField, fileName, data);
  whttp::ClientReply rp;
  Reply out;
  if (auto e = whttp::ClientDo(whttp::ClientKind::Shared, rq, rp)) return {-1, e.Msg(), {}};
  return {rp.Status, rp.Body, rp.Hdr};
}

class UploadPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string item = R"({"id":"upl","type":"net.http.fileupload","conf":{"pattern":"/upload","root":")" +
                             d.path() + R"(/","existsflag-def":0,"json-respflag":1}})";
    ASSERT_FALSE(Apply(item).err);
  }
  void TearDown() override { (void)Apply(R"({"id":"upl","type":"NONE"})"); }
  TempDir d;
};

TEST_F(UploadPlugin, SameNameTwiceGetsANumberedName) {
  Reply a = upload("/upload", {}, "a.txt", "first");
  Reply b = upload("/upload", {}, "a.txt", "second");
  EXPECT_NE(a.body.find(R"("filename":"a.txt")"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(R"("existsflag":0)"), std::string::npos) << a.body;
  EXPECT_NE(b.body.find(R"("filename":"a.1.txt")"), std::string::npos) << b.body;
  EXPECT_EQ(d.Read("a.txt"), "first");
  EXPECT_EQ(d.Read("a.1.txt"), "second");
  // a clash rule that is not a number acts as 0
  upload("/upload?existsflag=x", {}, "a.txt", "third");
  EXPECT_EQ(d.Read("a.2.txt"), "third");
}

TEST_F(UploadPlugin, OverwriteAndMoveAside) {
  upload("/upload", {}, "b.txt", "one");
  Reply o = upload("/upload?existsflag=1", {}, "b.txt", "two");
  EXPECT_NE(o.body.find(R"("existsflag":1)"), std::string::npos) << o.body;
  EXPECT_EQ(d.Read("b.txt"), "two");
  Reply m = upload("/upload?existsflag=2", {}, "b.txt", "three");
  EXPECT_NE(m.body.find(R"("existsflag":2)"), std::string::npos) << m.body;
  EXPECT_EQ(d.Read("b.txt"), "three");
  int aside = 0;
  for (const auto& e : fs::directory_iterator(d.path())) {
    const std::string n = e.path().filename().string();
    if (std::regex_match(n, std::regex(R"(b_\d{12}_[0-9A-Z]{4}\.txt)"))) {
      ++aside;
      EXPECT_EQ(d.Read(n), "two");
    }
  }
  EXPECT_EQ(aside, 1);
}

TEST_F(UploadPlugin, NamesThatLeaveTheRootAreRefused) {
  for (const char* name : {"../evil.txt", "sub/../../evil.txt", "/tmp/evil.txt", ".."}) {
    Reply r = upload(std::string("/upload?filename=") + name, {}, "ok.txt", "x");
    EXPECT_NE(r.body.find("存储文件异常:"), std::string::npos) << name << " " << r.body;
    EXPECT_NE(r.body.find("\"code\":-1"), std::string::npos) << name;
  }
  Reply viaPart = upload("/upload", {}, "../evil2.txt", "x");
  EXPECT_NE(viaPart.body.find("存储文件异常:"), std::string::npos) << viaPart.body;
  Reply viaField = upload("/upload", {{"filename", "../../evil3.txt"}}, "ok.txt", "x");
  EXPECT_NE(viaField.body.find("存储文件异常:"), std::string::npos) << viaField.body;
  Reply viaCopy = upload("/upload", {{"copyfile", "../copy.txt"}}, "kept.txt", "x");
  EXPECT_NE(viaCopy.body.find("\"code\":0"), std::string::npos) << viaCopy.body;
  EXPECT_FALSE(fs::exists(fs::path(d.path()).parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(fs::path(d.path()).parent_path() / "evil2.txt"));
  EXPECT_FALSE(fs::exists(fs::path(d.path()).parent_path() / "copy.txt"));
  EXPECT_FALSE(fs::exists("/tmp/evil.txt"));

  struct Case {
    const char* name;
    bool inside;
  } cases[] = {{"a.txt", true}, {"sub/a.txt", true}, {"a..b.txt", true}, {"..a", true},       {"", false},
               {"/a", false},   {"../a", false},     {"a/../b", false},  {"a\\..\\b", false}, {"a/..", false}};
  for (const auto& c : cases) EXPECT_EQ(plgnet::UploadNameInsideRoot(c.name), c.inside) << c.name;
}

TEST_F(UploadPlugin, NameRulesAndFailures) {
  Reply sub = upload("/upload?filename=dir1/dir2/c.txt", {}, "ignored.txt", "deep");
  EXPECT_EQ(d.Read("dir1/dir2/c.txt"), "deep") << sub.body;
  Reply rnd = upload("/upload", {{"filename", ""}}, "ignored.txt", "r");
  auto v = wrapper::NewSVFromBuf(rnd.body);
  ASSERT_TRUE(v.ok()) << rnd.body;
  EXPECT_TRUE(std::regex_match(v.value->StringByName("filename", ""), std::regex("[0-9A-F]{24}\\.tmp")));
  Reply alt = upload("/upload", {}, "f.txt", "via file", "file");
  EXPECT_EQ(d.Read("f.txt"), "via file") << alt.body;
  Reply none = upload("/upload", {{"x", "1"}}, "", "");
  EXPECT_NE(none.body.find("没有指定上传文件(upfile)参数"), std::string::npos) << none.body;

  whttp::ClientRequest rq;
  rq.Method = "POST";
  rq.Url = Base() + "/upload";
  rq.Body = "plain";
  rq.Hdr.Set("Content-Type", "text/plain");
  whttp::ClientReply rp;
  ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  EXPECT_EQ(rp.Status, 415) << rp.Body;  // the control API takes only multipart bodies on an upload route
  rq.Hdr.Set("Content-Type", "multipart/form-data; boundary=zz");
  ASSERT_FALSE(whttp::ClientDo(whttp::ClientKind::Shared, rq, rp));
  EXPECT_NE(rp.Body.find("解析MultiPartForm出现异常:"), std::string::npos) << rp.Body;

  // without the JSON reply flag a failure is a plain status: 4xx for a
  // request refused, 503 for a store that failed on our side
  ASSERT_FALSE(Apply(R"({"id":"upl","type":"net.http.fileupload","conf":{"json-respflag":0}})").err);
  struct Case {
    const char* what;
    Reply reply;
    int status;
    const char* text;
  } cases[] = {
      {"a name outside the root", upload("/upload?filename=../x", {}, "a.txt", "x"), 403, "文件名[../x]超出了上传目录"},
      {"a name through the parent", upload("/upload", {}, "../y.txt", "x"), 403, "文件名[../y.txt]超出了上传目录"},
      {"no file part", upload("/upload", {{"x", "1"}}, "", ""), 400, "没有指定上传文件(upfile)参数"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
    EXPECT_NE(c.reply.body.find(c.text), std::string::npos) << c.what << ": " << c.reply.body;
  }
  std::ofstream(d.path() + "/plainfile") << "not a folder";
  ASSERT_FALSE(Apply(R"({"id":"upl","type":"net.http.fileupload","conf":{"root":")" + d.path() + R"(/plainfile"}})").err);
  // a root that is a file is named at once; a missing one is made at the first upload
  EXPECT_NE(Call("GET", "/plug/upl/status?type=98&n=10").body.find("[" + d.path() + "/plainfile]无法访问:Not a directory"),
            std::string::npos);
  Reply ours = upload("/upload", {}, "a.txt", "x");
  EXPECT_EQ(ours.status, 503) << ours.body;
  EXPECT_NE(ours.body.find("存储文件异常:"), std::string::npos) << ours.body;
}

TEST(UploadRoot, RootWithoutSlashIsTheFolderItNames) {
  // joined directly, "pre" + "fix.txt" would write the sibling "prefix.txt"
  TempDir d;
  const std::string item = R"({"id":"upl2","type":"http.cmd.upload","conf":{"pattern":"/upload2","root":")" +
                           d.path() + R"(/pre"}})";
  ASSERT_FALSE(Apply(item).err);
  Reply r = upload("/upload2", {}, "fix.txt", "joined");
  EXPECT_EQ(d.Read("pre/fix.txt"), "joined") << r.body;
  EXPECT_FALSE(fs::exists(d.path() + "/prefix.txt"));
  EXPECT_NE(r.body.find("\"fullname\":\"" + d.path() + "/pre/fix.txt\""), std::string::npos) << r.body;
  ASSERT_FALSE(Apply(R"({"id":"upl2","type":"NONE"})").err);
  EXPECT_EQ(upload("/upload2", {}, "fix.txt", "x").status, 404);
}

TEST(MultipartParsing, FieldsFilesAndBrokenBodies) {
  plgnet::MultipartForm f;
  std::string body = multipartBody("b0", {{"a", "1"}, {"a", "2"}}, "upfile", "n.bin", std::string("\0\r\n--x", 6));
  ASSERT_FALSE(plgnet::ParseMultipartForm("multipart/form-data; boundary=\"b0\"", body, f));
  EXPECT_EQ(f.values["a"], (std::vector<std::string>{"1", "2"}));
  ASSERT_NE(f.FirstFile("upfile"), nullptr);
  EXPECT_EQ(f.FirstFile("upfile")->data, std::string("\0\r\n--x", 6));
  EXPECT_EQ(f.FirstFile("upfile")->filename, "n.bin");
  plgnet::MultipartForm g;
  EXPECT_TRUE(plgnet::ParseMultipartForm("multipart/form-data; boundary=b0", body.substr(0, body.size() / 2), g));
  EXPECT_TRUE(plgnet::ParseMultipartForm("application/json", "{}", g));
  EXPECT_TRUE(plgnet::ParseMultipartForm("multipart/form-data", body, g));
}

// A body handed over in pieces of 1 to 13 bytes, so that every delimiter
// and header end falls across reads somewhere.
plgnet::BodyReader smallPieces(const std::string& body, size_t& pos) {
  return [&body, &pos](char* p, size_t n) -> std::pair<size_t, utils::Error> {
    const size_t k = std::min({n, body.size() - pos, size_t(1 + pos % 13)});
    std::memcpy(p, body.data() + pos, k);
    pos += k;
    return {k, utils::Error()};
  };
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::string contentOf(const plgnet::FormFile& f) {
  std::string out;
  EXPECT_FALSE(f.ReadTo([&](std::string_view d) {
    out.append(d);
    return true;
  }));
  return out;
}

// Binary content that holds the boundary's own bytes and line ends.
std::string awkwardContent(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7919) >> 3);
  for (size_t i = 1000; i + 11 < n; i += 65536) s.replace(i, 11, "\r\n--XyZ12\r\n");
  return s;
}

TEST(MultipartParsing, LargeFilePartsWaitInTemporaryFilesOutOfMemory) {
  TempDir tmp;
  const std::string big = awkwardContent(3 << 20);
  std::string body = multipartBody("XyZ123", {{"filename", "n.bin"}}, "upfile", "big.bin", big);
  // a small file after the big one stays in memory
  body.insert(body.size() - std::string("--XyZ123--\r\n").size(),
              "--XyZ123\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.txt\"\r\n\r\nsmall\r\n");
  plgnet::MultipartForm f;
  size_t pos = 0;
  ASSERT_FALSE(plgnet::ReadMultipartForm("multipart/form-data; boundary=XyZ123", smallPieces(body, pos), 1 << 20,
                                         tmp.path(), f));
  EXPECT_EQ(f.values["filename"], std::vector<std::string>{"n.bin"});
  const auto* b = f.FirstFile("upfile");
  const auto* sm = f.FirstFile("file");
  ASSERT_TRUE(b && sm);
  EXPECT_FALSE(b->InMemory());
  EXPECT_TRUE(b->data.empty());
  EXPECT_EQ(b->size, static_cast<int64_t>(big.size()));
  EXPECT_TRUE(contentOf(*b) == big);
  EXPECT_TRUE(sm->InMemory());
  EXPECT_EQ(contentOf(*sm), "small");
  EXPECT_EQ(entries(tmp.path()), 0u);  // the temporary file never has a name

  // values are never written out: beyond the bound the form fails
  plgnet::MultipartForm g;
  std::string values = multipartBody("XyZ123", {{"v", std::string(2000, 'v')}}, "", "", "");
  pos = 0;
  EXPECT_EQ(plgnet::ReadMultipartForm("multipart/form-data; boundary=XyZ123", smallPieces(values, pos), 1000,
                                      tmp.path(), g)
                .Msg(),
            "multipart: message too large");
}

TEST(MultipartParsing, BrokenBodiesFailWithoutLeavingFiles) {
  TempDir tmp;
  const std::string good = multipartBody("b0", {{"a", "1"}}, "upfile", "n.bin", std::string(5000, 'x'));
  struct Case {
    const char* what;
    std::string body;
    const char* err;
  } cases[] = {
      {"cut in the file", good.substr(0, good.size() - 300), "multipart: NextPart: EOF"},
      {"cut in the last delimiter", good.substr(0, good.size() - 4), "multipart: NextPart: EOF"},
      {"no delimiter", std::string(200000, 'p'), "multipart: NextPart: EOF"},
      {"headers without end", "--b0\r\nContent-Disposition: form-data; name=\"a\"\r\n" + std::string(70000, 'h'),
       "multipart: malformed MIME header"},
      {"empty", "", "multipart: NextPart: EOF"},
  };
  for (const auto& c : cases) {
    plgnet::MultipartForm f;
    size_t pos = 0;
    utils::Error e = plgnet::ReadMultipartForm("multipart/form-data; boundary=b0", smallPieces(c.body, pos), 1000,
                                               tmp.path(), f);
    EXPECT_EQ(e.Msg(), c.err) << c.what;
  }
  // a failing read ends the form with its error
  plgnet::MultipartForm f;
  size_t served = 0;
  plgnet::BodyReader failing = [&](char* p, size_t n) -> std::pair<size_t, utils::Error> {
    if (served >= 3000) return {0, utils::NewError("connection reset")};
    const size_t k = std::min(n, std::min<size_t>(3000 - served, good.size()));
    std::memcpy(p, good.data() + served, k);
    served += k;
    return {k, utils::Error()};
  };
  EXPECT_EQ(plgnet::ReadMultipartForm("multipart/form-data; boundary=b0", failing, 1000, tmp.path(), f).Msg(),
            "connection reset");
  EXPECT_EQ(entries(tmp.path()), 0u);
}

// One body, one answer, however its bytes arrive: read whole, in 8-byte
// pieces and in pieces of 1 to 13 bytes, also at the limits of a delimiter
// line (1,024 bytes after the delimiter) and of a part's header block.
TEST(MultipartParsing, TheAnswerDoesNotDependOnHowTheBodyArrives) {
  auto body = [](size_t linePad, size_t headerPad, size_t preamble = 0) {
    std::string b = std::string(preamble, 'p') + (preamble ? "\r\n" : "") + "--XyZ123" + std::string(linePad, ' ') + "\r\nContent-Disposition: form-data; name=\"a\"\r\n";
    if (headerPad > 0) b += "X-Pad: " + std::string(headerPad, 'p') + "\r\n";
    return b + "\r\n1\r\n--XyZ123--\r\n";
  };
  struct Case {
    size_t linePad, headerPad;
    const char* err;  // "" when taken
    size_t preamble = 0;
  } cases[] = {
      // a preamble longer than one read, skipped piece by piece
      {0, 0, "", 150000},
      {0, 0, "", 65530},  // the delimiter runs across the first read's end
      {0, 0, ""},
      {1022, 0, ""},  // the line's end is the limit's last two bytes
      {1023, 0, "multipart: delimiter line too long"},
      {1025, 0, "multipart: delimiter line too long"},  // a line of 1,035 bytes
      {70000, 0, "multipart: delimiter line too long"},
      {16000, 0, "multipart: delimiter line too long"},
      {0, 16000, ""},
      {0, 16400, "multipart: malformed MIME header"},
  };
  for (const auto& c : cases) {
    const std::string b = body(c.linePad, c.headerPad, c.preamble);
    plgnet::MultipartForm whole;
    utils::Error ew = plgnet::ParseMultipartForm("multipart/form-data; boundary=XyZ123", b, whole);
    plgnet::MultipartForm eights;
    size_t at = 0;
    plgnet::BodyReader byEight = [&](char* p, size_t n) -> std::pair<size_t, utils::Error> {
      const size_t k = std::min({n, b.size() - at, size_t(8)});
      std::memcpy(p, b.data() + at, k);
      at += k;
      return {k, utils::Error()};
    };
    utils::Error e8 = plgnet::ReadMultipartForm("multipart/form-data; boundary=XyZ123", byEight, 1 << 20, "", eights);
    plgnet::MultipartForm small;
    size_t pos = 0;
    utils::Error es =
        plgnet::ReadMultipartForm("multipart/form-data; boundary=XyZ123", smallPieces(b, pos), 1 << 20, "", small);
    SCOPED_TRACE(::testing::Message() << "line pad " << c.linePad << ", header pad " << c.headerPad << ", preamble "
                                      << c.preamble);
    EXPECT_EQ(ew.Msg(), c.err) << "read whole";
    EXPECT_EQ(e8.Msg(), c.err) << "in 8-byte pieces";
    EXPECT_EQ(es.Msg(), c.err) << "in small pieces";
    if (*c.err) continue;
    for (auto* f : {&whole, &eights, &small}) EXPECT_EQ(f->values["a"], std::vector<std::string>{"1"});
  }
}

TEST_F(UploadPlugin, AFileBeyondTheMemoryBoundArrivesWhole) {
  TempDir tmp;
  auto* up = plgbase::FindPluginByID("upl").Probe<plgnet::NetHttpUploadPlg>();
  ASSERT_NE(up, nullptr);
  up->SetMaxMemory(1 << 20);
  up->SetTempDir(tmp.path());
  const std::string big = awkwardContent(4 << 20);
  Reply r = upload("/upload", {{"copyfile", "copy.bin"}}, "big.bin", big);
  auto v = wrapper::NewSVFromBuf(r.body);
  ASSERT_TRUE(v.ok()) << r.body;
  EXPECT_EQ(v.value->AsInt64("code", -1), 0) << r.body;
  EXPECT_EQ(v.value->AsInt64("filesize", 0), 4 << 20);
  EXPECT_TRUE(d.Read("big.bin") == big) << d.Read("big.bin").size();
  EXPECT_TRUE(d.Read("copy.bin") == big);
  EXPECT_EQ(entries(tmp.path()), 0u);

  // an upload that breaks off: nothing stored, nothing left behind
  mnet::TcpConnPtr c;
  {
    auto [conn, e] = mnet::DialTcp("tcp4", Base().substr(7));
    ASSERT_FALSE(e) << e.Msg();
    c = conn;
  }
  const std::string body = multipartBody("XyZ123", {}, "upfile", "cut.bin", big);
  const std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ123\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_FALSE(c->Write(mnet::AsView(head + body.substr(0, body.size() / 2))).second);
  c->Close();
  EXPECT_TRUE(testpeer::WaitFor([&] {
    return Call("GET", "/plug/upl/status?type=98&n=5").body.find("解析MultiPartForm出现异常") != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists(d.path() + "/cut.bin"));
  EXPECT_EQ(entries(tmp.path()), 0u);
}

// A chunked upload reads its body with the HTTP layer's one chunk parser: a
// chunk size that is no size and a chunk with more data than its size are
// refused with 400 as on every other road (they were 503, and the longer
// chunk was stored), and nothing is stored.
TEST_F(UploadPlugin, ChunkedBodiesThatDoNotParseAre400) {
  ASSERT_FALSE(Apply(R"({"id":"upl","type":"net.http.fileupload","conf":{"json-respflag":0}})").err);
  const std::string form = multipartBody("XyZ123", {}, "upfile", "ch.txt", "chunked data");
  auto hex = [](size_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "%zx", n);
    return std::string(b);
  };
  struct Case {
    const char* what;
    std::string chunks;
    int status;
  } cases[] = {
      {"a whole form in one chunk", hex(form.size()) + "\r\n" + form + "\r\n0\r\n\r\n", 200},
      {"a negative size", "-5\r\n" + form + "\r\n0\r\n\r\n", 400},
      {"2^64", "10000000000000000\r\n" + form + "\r\n0\r\n\r\n", 400},
      {"a 0x prefix", "0x5\r\n" + form + "\r\n0\r\n\r\n", 400},
      {"a size with letters after it", hex(form.size()) + "zz\r\n" + form + "\r\n0\r\n\r\n", 400},
      {"more data than its size, after the form", hex(form.size()) + "\r\n" + form + "EXTRA\r\n0\r\n\r\n", 400},
      {"more data than its size, inside the form",
       hex(form.size() - 8) + "\r\n" + form + "\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(d.path() + "/ch.txt");
    auto [conn, e] = mnet::DialTcp("tcp4", Base().substr(7));
    ASSERT_FALSE(e) << e.Msg();
    const std::string req =
        "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ123\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + c.chunks;
    ASSERT_FALSE(conn->Write(mnet::AsView(req)).second);
    std::string reply;
    uint8_t buf[4096];
    for (;;) {
      auto [n, re] = conn->Read(buf, sizeof buf);
      if (n > 0) reply.append(reinterpret_cast<const char*>(buf), n);
      if (re || n == 0) break;
    }
    conn->Close();
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << reply;
    EXPECT_EQ(fs::exists(d.path() + "/ch.txt"), c.status == 200) << reply;
  }
}

TEST_F(UploadPlugin, AnUploadBeyondTheServersBodyLimitIsTheRoutesToTake) {
  TempDir tmp;
  auto* up = plgbase::FindPluginByID("upl").Probe<plgnet::NetHttpUploadPlg>();
  ASSERT_NE(up, nullptr);
  up->SetMaxMemory(1 << 20);
  up->SetTempDir(tmp.path());
  // 70 MB: beyond the 64 MB a body read whole may have
  const std::string big = awkwardContent(70 << 20);
  Reply r = upload("/upload", {}, "huge.bin", big);
  auto v = wrapper::NewSVFromBuf(r.body);
  ASSERT_TRUE(v.ok()) << r.status << " " << r.body.substr(0, 200);
  EXPECT_EQ(v.value->AsInt64("code", -1), 0) << r.body;
  EXPECT_EQ(v.value->AsInt64("filesize", 0), 70 << 20);
  EXPECT_TRUE(d.Read("huge.bin") == big);
  EXPECT_EQ(entries(tmp.path()), 0u);
}

}  // namespace
}  // namespace plgnettest
