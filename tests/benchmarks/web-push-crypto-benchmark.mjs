// The work of WebPushCryptoBenchmark done with Node's built-in crypto only, timed the same way:
// 20 repetitions, each the mean of many iterations; prints the median and the spread.
// Run: node tests/benchmarks/web-push-crypto-benchmark.mjs
import crypto from 'node:crypto';

const payload = Buffer.from(
  '{"v":1,"type":"incident","trigger":"input","at":1700000000123,' +
    '"incident":"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","device":"Owner\'s Laptop"}',
);
const p256dh = crypto.createECDH('prime256v1');
p256dh.generateKeys();
const userAgentPublicKey = p256dh.getPublicKey();
const auth = Buffer.alloc(16, 0x2a);
const vapidKey = Buffer.from('3b1f0e6a9c4d2e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f', 'hex');
const endpoint = 'https://push.example.net/wpush/v2/gAAAAABk';
const subject = 'mailto:alerts@example.net';
const now = Date.now();

const hmac = (key, message) => crypto.createHmac('sha256', key).update(message).digest();
const one = Buffer.from([1]);

function encrypt(salt, ephemeral) {
  const serverPublicKey = ephemeral.getPublicKey();
  const ecdh = ephemeral.computeSecret(userAgentPublicKey);
  const prkKey = hmac(auth, ecdh);
  const ikm = hmac(prkKey, Buffer.concat([Buffer.from('WebPush: info\0'), userAgentPublicKey, serverPublicKey, one]));
  const prk = hmac(salt, ikm);
  const cek = hmac(prk, Buffer.from('Content-Encoding: aes128gcm\0\x01')).subarray(0, 16);
  const nonce = hmac(prk, Buffer.from('Content-Encoding: nonce\0\x01')).subarray(0, 12);
  const cipher = crypto.createCipheriv('aes-128-gcm', cek, nonce);
  const sealed = Buffer.concat([cipher.update(payload), cipher.update(Buffer.from([2])), cipher.final()]);
  const header = Buffer.alloc(21);
  salt.copy(header, 0);
  header.writeUInt32BE(4096, 16);
  header[20] = serverPublicKey.length;
  return Buffer.concat([header, serverPublicKey, sealed, cipher.getAuthTag()]);
}

function vapidAuthorization() {
  const url = new URL(endpoint);
  if (url.protocol !== 'https:' || !url.hostname) throw new Error('badEndpoint');
  const signer = crypto.createECDH('prime256v1');
  signer.setPrivateKey(vapidKey);
  const publicKey = signer.getPublicKey();
  const key = crypto.createPrivateKey({
    key: {
      kty: 'EC',
      crv: 'P-256',
      d: vapidKey.toString('base64url'),
      x: publicKey.subarray(1, 33).toString('base64url'),
      y: publicKey.subarray(33).toString('base64url'),
    },
    format: 'jwk',
  });
  const claims = { aud: url.origin, exp: Math.trunc(now / 1000) + 43200, sub: subject };
  const input =
    Buffer.from('{"typ":"JWT","alg":"ES256"}').toString('base64url') +
    '.' +
    Buffer.from(JSON.stringify(claims)).toString('base64url');
  const signature = crypto.sign('sha256', Buffer.from(input), { key, dsaEncoding: 'ieee-p1363' });
  return `vapid t=${input}.${signature.toString('base64url')}, k=${publicKey.toString('base64url')}`;
}

function measure(name, work) {
  for (let i = 0; i < 200; i++) work();
  const means = [];
  for (let repetition = 0; repetition < 20; repetition++) {
    const iterations = 1000;
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; i++) work();
    means.push(Number(process.hrtime.bigint() - start) / 1000 / iterations);
  }
  means.sort((a, b) => a - b);
  const median = (means[9] + means[10]) / 2;
  console.log(`${name}: median ${median.toFixed(1)} us (min ${means[0].toFixed(1)}, max ${means[19].toFixed(1)})`);
}

const salt = Buffer.alloc(16, 7);
const ephemeral = crypto.createECDH('prime256v1');
ephemeral.generateKeys();
measure('encryptAndSign', () => [encrypt(salt, ephemeral), vapidAuthorization()]);
measure('deliveryCrypto', () => {
  const fresh = crypto.createECDH('prime256v1');
  fresh.generateKeys();
  return [encrypt(crypto.randomBytes(16), fresh), vapidAuthorization()];
});
