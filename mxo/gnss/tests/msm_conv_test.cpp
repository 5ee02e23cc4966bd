/*
 * Pins the number conversions behind MSM fields at the values where their result changes, together
 * with the copy rules of the encoder settings and the bounds of an observation table. The fine
 * range and phase conversions hand back a value with an error, while the lock time ones answer
 * out-of-range input with a plain number. The tests share no state, so each can be changed alone.
 */
#include "gnss/MsmConv.h"

#include <gtest/gtest.h>

using namespace gnss;

namespace {

TEST(LockTime, FourBitIndicator) {
  // The indicator rises by one whenever the lock time doubles from 32 ms: 4096 is 2^12 and gives
  // 8. Negative times count as 0, and 15 is the ceiling.
  std::pair<int64_t, int> cases[] = {{-5, 0},     {0, 0},       {31, 0},      {32, 1},      {63, 1},  {64, 2},
                                     {4095, 7},   {4096, 8},    {262143, 13}, {262144, 14}, {524287, 14},
                                     {524288, 15}, {99999999, 15}};
  for (auto [t, want] : cases) EXPECT_EQ(LockTime2Indicator(t), want) << t;
}

TEST(LockTime, TenBitIndicatorBothWays) {
  // Up to 63 the indicator equals the milliseconds; then the step doubles every 32 indicators. 126
  // gives 64 + 62 / 2 = 95, and so does 127, while 128 starts the 4 ms steps at 96.
  std::pair<int64_t, int> to[] = {{0, 0},   {63, 63},  {64, 64},        {126, 95},      {127, 95},
                                  {128, 96}, {252, 127}, {256, 128},    {67108863, 703}, {67108864, 704},
                                  {-1, 0}};
  for (auto [t, want] : to) EXPECT_EQ(LockTime2IndicatorMsm7(t), want) << t;
  std::pair<int64_t, int64_t> back[] = {{63, 63}, {64, 64}, {95, 126}, {96, 128}, {704, 67108864}, {705, 0}, {-1, 0}};
  for (auto [i, want] : back) EXPECT_EQ(LockIndicator2MsMsm7(i), want) << i;
  // every indicator is the image of its smallest lock time, and one ms less
  // belongs to the indicator before
  for (int64_t i = 0; i < 704; ++i) {
    int64_t ms = LockIndicator2MsMsm7(i);
    EXPECT_EQ(LockTime2IndicatorMsm7(ms), i) << i;
    if (i > 0) {
      EXPECT_EQ(LockTime2IndicatorMsm7(ms - 1), i - 1) << i;
    }
  }
}

TEST(FineRange, FieldUnits) {
  // One unit is about 0.017869 m, so these values sit on either side of half a unit, 0.00893451,
  // and show rounding to nearest in both directions.
  EXPECT_EQ(PsRng1To0_DF400(0.0089346).first, 1);
  EXPECT_EQ(PsRng1To0_DF400(-0.0089346).first, -1);
  EXPECT_EQ(PsRng1To0_DF400(0.0089345).first, 0);
  EXPECT_EQ(PsRng1To0_DF400(292.9).first, 16391);
  EXPECT_EQ(PsRng1To0_DF400(293.5).second.Msg(), "293.5000 out of psrng(Approx: ±292 m) ref: RTCM DF400");
  EXPECT_EQ(PsRng1To0_DF405(1.0).first, 1791);  // 1 / 2^-29 ms of light
  EXPECT_EQ(PsRng1To0_DF405(-300).second.Msg(), "-300.0000 out of psrng(Approx: ±292 m) ref: RTCM DF405");
  EXPECT_EQ(PhRng1To0_DF401(1171).first, 2097037);
  EXPECT_EQ(PhRng1To0_DF401(-1171.5).second.Msg(), "-1171.5000 out of phrng(Approx: ±1171 m) ref: RTCM DF401");
  EXPECT_EQ(PhRng1To0_DF406(-1.0).first, -7163);
  EXPECT_TRUE(PhRng1To0_DF406(1172).second);
  // units agree with the light-millisecond
  EXPECT_NEAR(MSM_P2_24_M, CLIGHT_MS / 16777216.0, 1e-15);
  EXPECT_NEAR(MSM_P2_31_M, CLIGHT_MS / 2147483648.0, 1e-15);
}

TEST(EncodeVars, CopiesAndBuilder) {
  auto v = NewEncodeVars();
  v->NaviSysFilter = "GCE";
  v->BD3_enable = true;
  // The entries 1, 67 and x are dropped and the rest keep their order.
  v->SetBdsDelPrnlst("1,2,x,66,67,30");
  ASSERT_TRUE(v->BDS_DelPrns);
  EXPECT_EQ(*v->BDS_DelPrns, (std::vector<uint8_t>{2, 66, 30}));
  v->GPS_SigWl = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{2, 15});
  v->BDS_SigFixed = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{2});
  v->BDS_B1c_Id = 30;
  v->ClkSteering = 1;
  v->BuilderResetFlag = 1;
  v->CreateTransVars();
  EXPECT_EQ(v->Status(), "sys:GCE, bd3:true");
  EXPECT_EQ(v->String(), "BD3:1, BDS_Del_Prns:[2 66 30], BDS_Sign:[], GPS_Sign:[2 15]");

  // A clone takes over the filters, signal lists and reset flag, but BDS_SigFixed, BDS_B1c_Id,
  // ClkSteering and TransVars start out unset.
  auto c = v->Clone();
  EXPECT_EQ(c->NaviSysFilter, "GCE");
  EXPECT_EQ(c->GPS_SigWl.get(), v->GPS_SigWl.get());  // shared, not duplicated
  EXPECT_EQ(c->BuilderResetFlag, 1);
  EXPECT_FALSE(c->BDS_SigFixed);
  EXPECT_EQ(c->BDS_B1c_Id, 0);
  EXPECT_EQ(c->ClkSteering, 0);
  EXPECT_FALSE(c->TransVars);

  // An empty string gives an empty list, not a null pointer, and must leave the clone's three
  // entries alone.
  v->SetBdsDelPrnlst("");
  EXPECT_TRUE(v->BDS_DelPrns->empty());
  EXPECT_EQ(c->BDS_DelPrns->size(), 3u);

  for (int flag : {1, 2, 0}) {
    v->BuilderResetFlag = uint8_t(flag);
    // Flag 2 leaves its 4000 characters behind, so the builder is emptied before each round. Flag
    // 1 drops the text but keeps the capacity; 0 drops both.
    v->Builder.Reset();
    v->Builder.AppendStr(std::string(4000, 'x'));
    int64_t cap = v->Builder.Cap();
    v->ResetBuilder();
    if (flag == 1) {
      EXPECT_EQ(v->Builder.Len(), 0);
      EXPECT_EQ(v->Builder.Cap(), cap);
    } else if (flag == 2) {
      EXPECT_EQ(v->Builder.Len(), 4000);
    } else {
      EXPECT_EQ(v->Builder.Len(), 0);
      EXPECT_EQ(v->Builder.Cap(), 0);
    }
  }
}

TEST(RtcmObsVars, IndicesOutsideAreIgnored) {
  RtcmObsVars o;
  // The first index counts from 0, satellite and signal from 1, up to 64 and 32. Refused writes
  // must not land in a neighbouring slot, and reading a refused index gives 0.
  o.SetCp(5, 64, 32, 12.5);
  o.SetCp(0, 1, 1, -3);
  o.SetCp(7, 1, 1, 9);
  o.SetCp(1, 0, 1, 9);
  o.SetCp(1, 65, 1, 9);
  o.SetCp(1, 1, 33, 9);
  EXPECT_EQ(o.GetCp(5, 64, 32), 12.5);
  EXPECT_EQ(o.GetCp(0, 1, 1), -3);
  EXPECT_EQ(o.GetCp(7, 1, 1), 0);
  EXPECT_EQ(o.GetCp(1, 1, 1), 0);
  EXPECT_EQ(o.GetCp(5, 63, 32), 0);
}

}  // namespace
