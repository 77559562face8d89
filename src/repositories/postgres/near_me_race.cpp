/*
 * Both statements are sent before either is waited for, so that the reads overlap. The loop then
 * waits on the sockets of the reads still running, collects from the one that is ready, and
 * returns the first complete answer that is not an error. A read that fails to send or answers
 * with an error drops out of the waiting, and the race goes on with the other alone.
 */
#include "repositories/postgres/near_me_race.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "deadline/waits.hpp"
#include "repositories/postgres/storage_error.hpp"

namespace repositories {
namespace {

struct RacingRead {
  pg::PooledConnection& connection;
  NearMeIndex index;
  const SqlStatement& statement;
  bool running = false;
  std::optional<pg::Error> failure;
};

}  // namespace

RepositoryResult<NearMeRaceEnd> race_near_me_reads(pg::PooledConnection boxes_connection,
                                                   const SqlStatement& boxes,
                                                   pg::PooledConnection nearest_connection,
                                                   const SqlStatement& nearest) {
  const auto start = std::chrono::steady_clock::now();
  std::array<RacingRead, 2> reads{
      RacingRead{boxes_connection, NearMeIndex::kCoordinateBoxes, boxes},
      RacingRead{nearest_connection, NearMeIndex::kPositions, nearest}};
  bool both_prepared = true;
  for (RacingRead& read : reads) {
    // Asked before the send, since a first run on the connection prepares the statement there. One
    // unprepared read settles it for both.
    both_prepared =
        both_prepared && read.connection.prepared(read.statement.text, read.statement.params);
    auto sent = read.connection.send(read.statement.text, read.statement.params);
    read.running = sent.has_value();
    if (!sent) read.failure = std::move(sent.error());
  }
  std::vector<int> sockets;
  std::vector<RacingRead*> running;
  for (;;) {
    sockets.clear();
    running.clear();
    for (RacingRead& read : reads) {
      if (!read.running) continue;
      sockets.push_back(read.connection.socket());
      running.push_back(&read);
    }
    // A read stops running without ending the race only where its failure is set, so the boxes'
    // failure is present here.
    if (running.empty()) return std::unexpected(storage_error(*reads[0].failure));
    // The index returned counts in `sockets`; `running` is filled in step with it, so it names the
    // same read.
    RacingRead& ready = *running[deadline::wait_for_readable(sockets)];
    auto answer = ready.connection.collect();
    if (!answer) continue;  // more of it to come
    ready.running = false;
    if (!*answer) {
      ready.failure = std::move(answer->error());
      continue;
    }
    const bool other_failed = reads[0].failure || reads[1].failure;
    NearMeRaceEnd end{std::move(**answer), std::nullopt};
    if (!other_failed && both_prepared) {
      end.winner = NearMeWinner{ready.index, std::chrono::steady_clock::now() - start};
    }
    return end;
  }
}

}  // namespace repositories
