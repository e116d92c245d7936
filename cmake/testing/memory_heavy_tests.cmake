# Read by ctest after each folder's tests are listed (QuorvaneHeavyTests.cmake):
# the tests whose peak passes a few gigabytes run alone, so that a whole
# parallel run fits the smallest machine CI may have (8 cores, 24 GB). Their
# peaks under AddressSanitizer, where Mesa's software rasteriser and the
# large fixtures grow most, were 8.1, 6.2 and 5.4 GB; every other test's
# stays under about 2 GB there. A name not in the folder is passed over.
set_tests_properties(
  GlPlanCheckTest.ShapersFlowAndStaticPreviewAsTheCpuEvaluatesOrAreTheCpus
  GlGridStageTest.StaticAndSelfCollideStagesAgreeWithTheCpuEngine
  GlGridStageTest.StaticAndSelfCollideAgreeUpToThePlannersLimit
  PROPERTIES RUN_SERIAL TRUE)
