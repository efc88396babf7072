/*
 * Tests three writers. StatusRecordingWriter remembers the last status written through it while
 * passing each call to the writer it wraps. status_writer_for reuses a writer that already
 * records, or fills the caller's optional with a new one. BodyCopyWriter keeps a copy of the body.
 */
#include "hosting/pipeline/status_recording_writer.h"

#include <gtest/gtest.h>

#include "hosting/http/buffered_response_writer.h"
#include "hosting/pipeline/body_copy_writer.h"

namespace hosting::pipeline {
namespace {

TEST(StatusRecordingWriter, RecordsTheLastStatusAndPassesEveryCallOn) {
  http::BufferedResponseWriter server;
  StatusRecordingWriter w(server);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(&w.header(), &server.header());

  w.write("a");  // a body alone leaves the recorded status at 200
  EXPECT_EQ(w.status(), 200);
  w.write_header(404);
  w.write_header(500);
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(server.status(), 200);  // the server's writer keeps its first
  EXPECT_EQ(server.body(), "a");
}

TEST(StatusRecordingWriter, AnInvalidCodeIsNotRecorded) {
  http::BufferedResponseWriter server;
  StatusRecordingWriter w(server);
  // The code is checked before it is recorded, so the throw leaves the default 200.
  EXPECT_THROW(w.write_header(1000), std::invalid_argument);
  EXPECT_EQ(w.status(), 200);
}

TEST(StatusRecordingWriter, StatusSharingReusesARecorderAndWrapsAnythingElse) {
  http::BufferedResponseWriter server;
  std::optional<StatusRecordingWriter> outer_own;
  StatusRecordingWriter& outer = status_writer_for(server, outer_own);
  EXPECT_EQ(&outer, &*outer_own);

  std::optional<StatusRecordingWriter> inner_own;
  // outer is already a recorder, so it comes back as is and inner_own stays empty.
  EXPECT_EQ(&status_writer_for(outer, inner_own), &outer);
  EXPECT_FALSE(inner_own);

  // Behind a body copy (verbose access log) a second recorder is made, and a
  // status written through it reaches both.
  BodyCopyWriter copy(outer);
  StatusRecordingWriter& second = status_writer_for(copy, inner_own);
  EXPECT_NE(&second, &outer);
  second.write_header(503);
  EXPECT_EQ(second.status(), 503);
  // outer sees 503 because the second recorder passes write_header through the copy writer to it.
  EXPECT_EQ(outer.status(), 503);
}

TEST(BodyCopyWriter, KeepsTheBodyAlsoWhenPassingItOnFails) {
  http::BufferedResponseWriter server;
  StatusRecordingWriter status(server);
  BodyCopyWriter w(status);
  w.write_header(204);
  // A 204 response allows no body, so the server writer refuses it, but the copy still holds what
  // was written.
  auto result = w.write("null");
  EXPECT_EQ(result.error, http::WriteErrc::body_not_allowed);
  EXPECT_EQ(w.body(), "null");
  EXPECT_EQ(status.status(), 204);
}

}  // namespace
}  // namespace hosting::pipeline
