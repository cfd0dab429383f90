// A loopback Web Push service for tests: an HTTPS server on 127.0.0.1 that prints every request
// it receives as one JSON line on stdout, with the moment its body had fully arrived
// ("receivedAt", milliseconds since 1970 with a fraction), and answers by the path:
//   /status/<code>/...  answers <code>;  /silent/...  never answers;  anything else answers 201.
// The first line on stdout is {"port": N}. Ends when its stdin closes.
// Run: node push-service.mjs <server key> <server certificate>
import fs from 'node:fs';
import https from 'node:https';

const [keyPath, certificatePath] = process.argv.slice(2);
const server = https.createServer(
  { key: fs.readFileSync(keyPath), cert: fs.readFileSync(certificatePath) },
  (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const receivedAt = performance.timeOrigin + performance.now();
      const received = {
        receivedAt,
        method: request.method,
        path: request.url,
        headers: request.rawHeaders,
        body: Buffer.concat(chunks).toString('base64url'),
      };
      process.stdout.write(JSON.stringify(received) + '\n');
      if (request.url.startsWith('/silent/')) return;
      const status = /^\/status\/(\d+)\//.exec(request.url);
      response.writeHead(status ? Number(status[1]) : 201);
      response.end();
    });
  },
);
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
