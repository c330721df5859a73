-- The readers of bench/soak.sh: each wrk thread rotates over `paths` (set
-- above by soak.sh), asking for every page once as it is and once with
-- gzip or brotli, as browsers do.
local requests = {}
local n = 0

function init(args)
  for _, p in ipairs(paths) do
    requests[#requests + 1] = wrk.format("GET", p)
    requests[#requests + 1] = wrk.format("GET", p, { ["Accept-Encoding"] = "gzip, br" })
  end
  n = math.random(#requests) - 1  -- the threads start at different pages
end

function request()
  n = n + 1
  return requests[(n % #requests) + 1]
end
