// Preloaded into the host by newcomer_test.sh (NODE_OPTIONS=--require): appends "METHOD URL" of
// every request to $NEWCOMER_REQUEST_LOG, so the test sees the window's page fetch the desk.
const fs = require('node:fs');
const http = require('node:http');

const file = process.env.NEWCOMER_REQUEST_LOG;
if (file) {
  const emit = http.Server.prototype.emit;
  http.Server.prototype.emit = function emitLogged(event, req, ...rest) {
    if (event === 'request') fs.appendFileSync(file, `${req.method} ${req.url}\n`);
    return emit.call(this, event, req, ...rest);
  };
}
