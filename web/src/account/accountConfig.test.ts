import { describe, expect, it } from 'vitest';
import { LOCAL_ACCOUNT_KEY, accountSettings } from './accountConfig';

describe('accountSettings', () => {
  it.each([
    { name: 'desktop, nothing configured', env: {}, origin: 'quorvane://localhost', desktop: true, url: 'http://127.0.0.1:54321', throughPc: true },
    { name: 'phone on the LAN: the hub that served the page', env: {}, origin: 'http://192.168.1.20:1430', desktop: false, url: 'http://192.168.1.20:1430', throughPc: true },
    { name: 'phone at an IPv6 address', env: {}, origin: 'http://[fd00::5]:1430', desktop: false, url: 'http://[fd00::5]:1430', throughPc: true },
    { name: 'phone without an origin', env: {}, origin: null, desktop: false, url: 'http://127.0.0.1:54321', throughPc: true },
    { name: 'an opaque origin', env: {}, origin: 'null', desktop: false, url: 'http://127.0.0.1:54321', throughPc: true },
    { name: 'empty variables count as unset', env: { VITE_ACCOUNT_URL: ' ', VITE_ACCOUNT_KEY: '' }, origin: 'http://pc.local:1430', desktop: false, url: 'http://pc.local:1430', throughPc: true },
  ])('$name', ({ env, origin, desktop, url, throughPc }) => {
    expect(accountSettings(env, origin, desktop)).toEqual({ url, key: LOCAL_ACCOUNT_KEY, throughPc });
  });

  it('a hosted service is reached directly, by phones too', () => {
    const env = { VITE_ACCOUNT_URL: 'https://cuenta.example.org/', VITE_ACCOUNT_KEY: 'sb_publishable_x' };
    expect(accountSettings(env, 'http://192.168.1.20:1430', false)).toEqual({ url: 'https://cuenta.example.org', key: 'sb_publishable_x', throughPc: false });
  });
});
