# Makes the seeds, then replays them and the kept regression cases through one fuzz target.
execute_process(COMMAND ${SEEDS} ${WORK}/decoders ${WORK}/walk ${WORK}/round_trip ${WORK}/zone
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "making the seeds failed")
endif()
execute_process(COMMAND ${REPLAY} ${REGRESSIONS} ${WORK}/${TARGET} RESULT_VARIABLE replayed)
if(NOT replayed EQUAL 0)
  message(FATAL_ERROR "replaying ${TARGET} failed: ${replayed}")
endif()
