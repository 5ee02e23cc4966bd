# Tests whose outcome depends on the wall-clock date or time of day (live
# GPS epochs measured against the clock, the turn of a day or of a GPS week,
# files named by their date). Each also carries the label "clock";
# scripts/run-clock-tests.sh runs them with the wall clock moved to chosen
# instants. Names as GoogleTest filters: Suite.Test, or Suite.* .
set(CLOCK_TESTS
  ConversionDates.A1013AfterTheClocksNextDayIsNoDate
  ConversionDates.AStreamThatDatesItselfLateIsHeldUntilItDoes
  CorsRelayGridTest.GgaIsSentAgainEveryTenSeconds
  DataRequest.RepliesReachListenersAsStationRecordsAndEpochs
  Download.NextTimesFallOnIntervalPoints
  FileStream.RecordingWritesDataAndTagRecords
  GnssRtcmAnalyzer.MsmFramesAndTheTimeAnomaly
  NmeaPickup.PicksValidGpsSentencesAndSavesThemByHour
  ObsStreamLate.LatePackIsNeverHandedOverAndIsErasedWithItsEpoch
  ObsStreamTest.*
  RtcmFileScan.A1013AfterTheClocksNextDayIsNoDate
  RtcmMsmHeader.EpochTimes
  SvRtcmEnc.AnEpochWithoutWeekTakesTheWeekNearNowAndReleaseRefuses
  SvRtcmWeek.WithoutEphemerisTheClockDatesAndOneWarningSaysSo
  VrsData.ClientSessionThroughTheAnalyser
  VrsData.WithoutAClientTimingsAndDistanceStayUnknown
  VrsMpProxySrc.EncodeTypesChooseWhatTheUserGets
  VrsServiceChain.AUsersNtripClientGetsTheVirtualStationOfTheReadmeService
)

# The discovered tests of target that CLOCK_TESTS names get the label "clock"
# besides labels: discovery happens when ctest runs, so a ctest script run
# after it sets the labels.
function(add_clock_label target labels)
  if(NOT CLOCK_TESTS)
    return()
  endif()
  set(_re "")
  foreach(_t IN LISTS CLOCK_TESTS)
    string(REPLACE "." "\\\\." _t "${_t}")
    string(REPLACE "*" ".*" _t "${_t}")
    list(APPEND _re "${_t}")
  endforeach()
  list(JOIN _re "|" _re)
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_clock.cmake")
  file(WRITE "${_script}" "foreach(_t IN LISTS ${target}_TESTS)
  if(_t MATCHES \"^(${_re})$\")
    set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${labels};clock\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()
