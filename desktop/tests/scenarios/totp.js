// The code an authenticator app shows for a base32 secret: HMAC-SHA-1 over the 30-second step,
// six digits (RFC 6238). The window's page is a secure context, so WebCrypto is there.
const totp = async (secret, now = Date.now()) => {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  const bytes = [];
  let buffer = 0;
  let bits = 0;
  for (const c of secret.replace(/=+$/, '').toUpperCase()) {
    buffer = ((buffer << 5) | alphabet.indexOf(c)) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push((buffer >> bits) & 0xff);
    }
  }
  const counter = new Uint8Array(8);
  for (let i = 7, step = Math.floor(now / 30000); i >= 0; i--, step = Math.floor(step / 256)) counter[i] = step % 256;
  const key = await crypto.subtle.importKey('raw', new Uint8Array(bytes), { name: 'HMAC', hash: 'SHA-1' }, false, ['sign']);
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', key, counter));
  const at = mac[mac.length - 1] & 0x0f;
  const value = (((mac[at] & 0x7f) << 24) | (mac[at + 1] << 16) | (mac[at + 2] << 8) | mac[at + 3]) % 1000000;
  return String(value).padStart(6, '0');
};
// A code none of the steps near now has: certainly refused, which "000000" is not.
const wrongTotp = async (secret, now = Date.now()) => {
  const near = [];
  for (let k = -2; k <= 2; k++) near.push(await totp(secret, now + k * 30000));
  let value = Number(near[2]);
  do value = (value + 1) % 1000000;
  while (near.includes(String(value).padStart(6, '0')));
  return String(value).padStart(6, '0');
};
