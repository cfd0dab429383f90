// An independent Web Push receiver, written only with Node's built-in crypto: it decrypts
// "aes128gcm" messages as a browser would (RFC 8291 over RFC 8188) and verifies VAPID
// Authorization header values as a push service would (RFC 8292, ES256 JWT).
//
// stdin:  {"messages": [{"userAgentPrivateKey", "auth", "body"}], "tokens": ["vapid t=..., k=..."]}
//         (keys and bodies in base64url)
// stdout: {"messages": [{"record", "payload", "recordSize"} or {"error"}],
//          "tokens": [{"valid", "header", "claims", "publicKey"} or {"error"}]}
import crypto from 'node:crypto';

const fromB64u = (text) => Buffer.from(text, 'base64url');
const hmac = (key, message) => crypto.createHmac('sha256', key).update(message).digest();

function decrypt({ userAgentPrivateKey, auth, body }) {
  const message = fromB64u(body);
  // RFC 8188 header: salt (16), record size (4, big-endian), key id length (1), key id.
  const salt = message.subarray(0, 16);
  const recordSize = message.readUInt32BE(16);
  const keyIdLength = message[20];
  const serverPublicKey = message.subarray(21, 21 + keyIdLength);
  const sealed = message.subarray(21 + keyIdLength);
  if (sealed.length > recordSize) throw new Error('record longer than the record size');
  if (sealed.length < 17) throw new Error('record too short');

  const userAgent = crypto.createECDH('prime256v1');
  userAgent.setPrivateKey(fromB64u(userAgentPrivateKey));
  const userAgentPublicKey = userAgent.getPublicKey(null, 'uncompressed');
  const sharedSecret = userAgent.computeSecret(serverPublicKey);

  // RFC 8291 section 3.4, through Node's own HKDF.
  const keyInfo = Buffer.concat([Buffer.from('WebPush: info\0'), userAgentPublicKey, serverPublicKey]);
  const ikm = Buffer.from(crypto.hkdfSync('sha256', sharedSecret, fromB64u(auth), keyInfo, 32));
  const cek = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: aes128gcm\0'), 16));
  const nonce = Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: nonce\0'), 12));

  const decipher = crypto.createDecipheriv('aes-128-gcm', cek, nonce);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const record = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);

  // The last record ends with 0x02, possibly followed by zero padding.
  let end = record.length - 1;
  while (end >= 0 && record[end] === 0) end--;
  if (end < 0 || record[end] !== 2) throw new Error('missing last-record delimiter');
  return {
    record: record.toString('base64url'),
    payload: record.subarray(0, end).toString('base64url'),
    recordSize,
  };
}

function verify(headerValue) {
  const match = /^vapid t=([^,\s]+),\s*k=([^,\s]+)$/.exec(headerValue);
  if (!match) throw new Error('not a vapid header value');
  const [, token, key] = match;
  const parts = token.split('.');
  if (parts.length !== 3) throw new Error('token does not have three parts');
  const header = JSON.parse(fromB64u(parts[0]).toString('utf8'));
  const claims = JSON.parse(fromB64u(parts[1]).toString('utf8'));
  if (header.alg !== 'ES256') throw new Error('unexpected alg ' + header.alg);

  const point = fromB64u(key);
  if (point.length !== 65 || point[0] !== 4) throw new Error('k is not an uncompressed P-256 point');
  const publicKey = crypto.createPublicKey({
    key: {
      kty: 'EC',
      crv: 'P-256',
      x: point.subarray(1, 33).toString('base64url'),
      y: point.subarray(33).toString('base64url'),
    },
    format: 'jwk',
  });
  const valid = crypto.verify(
    'sha256',
    Buffer.from(parts[0] + '.' + parts[1], 'ascii'),
    { key: publicKey, dsaEncoding: 'ieee-p1363' },
    fromB64u(parts[2]),
  );
  return { valid, header, claims, publicKey: key };
}

const attempt = (work) => (item) => {
  try {
    return work(item);
  } catch (error) {
    return { error: String(error.message ?? error) };
  }
};

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  const request = JSON.parse(input);
  const answer = {
    messages: (request.messages ?? []).map(attempt(decrypt)),
    tokens: (request.tokens ?? []).map(attempt(verify)),
  };
  process.stdout.write(JSON.stringify(answer));
});
