# Shared by the leaderboard load tests (sourced): the wrk scripts and a benchmark player's login.

# wrk scripts in DIR for board BOARD: top.lua reads the top 11, write.lua posts random scores;
# both send the ticket in $TICKET.
write_wrk_scripts() {  # DIR BOARD
  cat > "$1/top.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"statistic":"$2","startPosition":0,"maxResults":11}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TICKET")
LUA
  cat > "$1/write.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TICKET")
request = function()
  local body = '{"statistics":[{"name":"$2","value":' .. math.random(0, 100000) .. '}]}'
  return wrk.format(nil, nil, nil, body)
end
LUA
}

# Logs the benchmark player into the service on PORT and prints its session ticket.
login_ticket() {  # PORT
  curl -s -X POST "http://127.0.0.1:$1/v1/login" \
    -d '{"customId":"benchmark-player-0000000001","createAccount":true}' |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["sessionTicket"])'
}
