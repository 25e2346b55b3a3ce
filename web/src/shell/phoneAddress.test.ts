import { describe, expect, it } from 'vitest';
import { phoneCanReach } from './phoneAddress';

describe('phoneCanReach', () => {
  it.each([
    { address: 'http://192.168.1.20:1430/', reachable: true },
    { address: 'http://pc.local:1430/', reachable: true },
    { address: 'https://telefono.example.org/', reachable: true },
    // A PC on no network at all advertises its own loopback, which on a phone is the phone.
    { address: 'http://127.0.0.1:1430/', reachable: false },
    { address: 'http://localhost:1430/', reachable: false },
    { address: 'http://[::1]:1430/', reachable: false },
    { address: 'no es una dirección', reachable: false },
  ])('$address', ({ address, reachable }) => {
    expect(phoneCanReach(address)).toBe(reachable);
  });
});
