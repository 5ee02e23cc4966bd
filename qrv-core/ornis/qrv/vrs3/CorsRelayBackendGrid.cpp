#include "CorsRelayBackendGrid.h"

namespace qrvcomm {

const char* BackendItrfName(uint8_t flag) {
  static const char* const kNames[] = {"UNKOWN", "CGCS2000", "WGS84", "ITRF2008", "ITRF2014"};
  return flag < 5 ? kNames[flag] : kNames[0];
}

utils::Bytes BuildAlgFrame(uint32_t, uint16_t, const double[3], const double[3], utils::ByteSpan) { return {}; }

std::optional<std::pair<uint32_t, utils::ByteSpan>> ParseAlgAnswer(utils::ByteSpan) { return std::nullopt; }

struct BackendProcGridPojo::Impl {};

BackendProcGridPojo::BackendProcGridPojo(std::weak_ptr<BackendGridHost> owner, std::string id_, uint32_t algid_)
    : algid(algid_), id(std::move(id_)), impl_(std::make_unique<Impl>()), owner_(std::move(owner)) {}
BackendProcGridPojo::~BackendProcGridPojo() = default;

void BackendProcGridPojo::StartFromAccount(const GridStartUser&, const std::vector<std::string>&) {}
void BackendProcGridPojo::RequestDis(const std::string&) {}
void BackendProcGridPojo::OnRecvAlgBuf(utils::ByteSpan) {}
void BackendProcGridPojo::UpdateItrf(const std::string&) {}
std::string BackendProcGridPojo::NtripStatus() const { return "未启动"; }
std::string BackendProcGridPojo::NtripConnStr(bool) const { return "未启动"; }
std::string BackendProcGridPojo::LoginData() const { return {}; }
int8_t BackendProcGridPojo::Selectflag() const { return 0; }
std::string BackendProcGridPojo::Gridid() const { return {}; }
std::string BackendProcGridPojo::Usesessionid() const { return {}; }
std::string BackendProcGridPojo::Regionstr() const { return {}; }
std::string BackendProcGridPojo::Ntripuser() const { return {}; }
std::string BackendProcGridPojo::Proxyaddr() const { return {}; }
std::string BackendProcGridPojo::Selectflagallowlist() const { return {}; }
uint8_t BackendProcGridPojo::Itrf1() const { return 0; }
int BackendProcGridPojo::Algprocflag() const { return 0; }
uint8_t BackendProcGridPojo::Offsetflag() const { return 0; }
int8_t BackendProcGridPojo::Debugflag() const { return 0; }
int32_t BackendProcGridPojo::Dispcnt() const { return 0; }
int64_t BackendProcGridPojo::VrsRecvSize() const { return 0; }
int64_t BackendProcGridPojo::AlgRecvSize() const { return 0; }
std::pair<std::string, std::string> BackendProcGridPojo::LastEpochBufsHex() const { return {}; }
void BackendProcGridPojo::SetAlgprocflag(int) {}
void BackendProcGridPojo::SetOffsetflag(uint8_t) {}
void BackendProcGridPojo::SetDebugflag(int8_t) {}
void BackendProcGridPojo::SetBase0(double, double, double) {}
void BackendProcGridPojo::FillGridRow(wrapper::SuperValue&) const {}
void BackendProcGridPojo::FillShortRow(wrapper::SuperValue&) const {}
void BackendProcGridPojo::InputOutsideBytes(utils::ByteSpan) {}

}  // namespace qrvcomm
