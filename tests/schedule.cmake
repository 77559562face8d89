# How CTest schedules the tests; read by CTest after the tests that GoogleTest discovered (a
# TEST_INCLUDE_FILES entry).
#
# The tests that take longest, each with the seconds it took at most in the three builds of
# scripts/test, as its COST. CTest starts the costliest tests first; without it, a run that has
# no timings of its own yet (a fresh clone, as in CI) starts them in the order of their numbers,
# and the last of them then runs alone at the end while the other jobs stand idle. Most of them
# wait (for a time-out, a lock, a slow client), so they cost little processor time. A name that
# a build does not have is ignored; a test missing here only starts in its place.
set(mp_test_costs
  PostgresBackend.ADatabaseThatCannotBeHadEndsStartUpWithOneLineAndNoPassword 31
  LargeAnswers.ForAClientThatDoesNotReadStayWithinTheBound 22
  LargeAnswersOnPostgres.TheMemoryOfEachBacklogGoesBackOnceItIsRead 16
  TimeoutCleanup.RejectOutOfTimeBetweenItsWritesLeavesNoLeaseToACancelledNegotiation 16
  SlowReader.AClientThatPausesReadingKeepsTheSidecarBoundedAndGetsEveryAnswer 12
  LargeAnswers.TheMemoryOfABacklogGoesBackOnceItIsRead 10
  TimeoutCleanup.InsertOfAKilledSidecarEndsAtTheToolTimeoutOnTheServer 10
  TimeoutCleanup.AClientThatExitsRightAfterATimedOutOpenLeavesTheListingFree 10
  ServerConcurrent.AnswersWaitingForAClientThatDoesNotReadStayWithinTheBound 9
  TimeoutCleanup.CreateListingOutOfTimeStoresNoListingThatItsSellerDoesNotCount 8
  TimeoutCleanup.OpenNegotiationOutOfTimeIsAnsweredAtOnceAndFreesTheListingAfterTheLock 7
  PgLeaseRelease.WaitsForStatementsAbandonedBeforeIt 7
  ServerConcurrent.AClientThatStopsReadingHoldsBackTheReaderAndLosesNoAnswer 7
  PgLeaseRelease.AReleaseThatKeepsFailingSaysSoAndIsTriedUntilItIsDone 6
  PgLeaseRelease.AReleaseThatGetsNoThreadIsDoneByTheNextOneOrAtTheExit 6
  WorkerPoolConcurrent.APoolWhoseWorkersAreAllStuckUsesNoProcessor 5
  PgLeaseRelease.AReleaseThatWaitsOnALockedRowHoldsUpNoOther 4
  PgLeaseRelease.WaitsOutALockAndFreesTheListingAsItEnds 4
  OutputChannelConcurrent.CloseFinishesTheLineUnderWayWhileTheClientTakesBytes 3
  TimeoutCleanup.CallsQueuedForAWorkerAreAnsweredAtTheirTimeoutAndNeverRun 3
  ServerConcurrent.EndOfInputEndsServingWhileAWriteIsBlocked 3
  Claims.RefusedClaimsEndStartupWithTheirMessage 3
  PgListings.RandomSearchesFindWhatTheInMemoryFilterKeeps 2
  UnresponsiveSession.ACancelThatTheServerNeverAnswersEndsAtItsOwnLimit 2
  Pool.AcquireTimesOutWithTheFixedTextOrThrowsAtTheCallDeadline 2
  Claims.AcceptedSourcesAndTheirNotices 2
  CountWaitsIn.CountsTheWaitsOfTheThreadsThatHoldItOnly 2
  HashPositions.KeepsEveryPositionOfEveryHashAcrossGrowth 2)
while(mp_test_costs)
  list(POP_FRONT mp_test_costs name seconds)
  set_tests_properties(${name} PROPERTIES COST ${seconds})
endwhile()

# The near-me searches place their crowds in one city of the shared listings table and compare
# reads of it; one that ran beside another would see the other's crowd arrive between its reads.
foreach(name IN LISTS pg_tests_TESTS)
  if(name MATCHES "^NearMeSearch\\.")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK near_me_city)
  endif()
endforeach()
