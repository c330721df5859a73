-- The readers of bench/soak.sh: each wrk thread rotates over `paths` (set
-- above by soak.sh), asking for every page once as it is and once with
-- gzip or brotli, as browsers do.
local threads = 0

function setup(thread)  -- in wrk's main state: the threads start at different pages
  thread:set("offset", threads * 3)
  threads = threads + 1
end

local requests = {}
local n = 0

function init(args)
  for _, p in ipairs(paths) do
    requests[#requests + 1] = wrk.format("GET", p)
    requests[#requests + 1] = wrk.format("GET", p, { ["Accept-Encoding"] = "gzip, br" })
  end
  n = offset or 0
end

function request()
  n = n + 1
  return requests[(n % #requests) + 1]
end
