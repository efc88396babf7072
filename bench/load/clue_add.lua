-- wrk script: every request posts one ClueAddReq to /tolvaran/clue/add.
-- The same request goes to the nginx reference, which ignores the body, so
-- both servers receive identical bytes on the wire.

wrk.method = "POST"
wrk.path = "/tolvaran/clue/add"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["base_user_id"] = "1"
wrk.body = '{"cluesSource":"a","clueName":"b","summary":"c","followUpTime":1,"types":2,"user":["x"]}'

-- One machine-readable line for load.sh, after wrk's own report. Latencies
-- are in microseconds; "status" counts replies other than 2xx/3xx, so a run
-- that is fast because it answers 400 cannot pass for a good one.
function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "RESULT rps=%.1f p50=%d p99=%d requests=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests / seconds, latency:percentile(50), latency:percentile(99),
    summary.requests, e.connect, e.read, e.write, e.status, e.timeout))
end
