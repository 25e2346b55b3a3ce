import { describe, expect, it } from 'vitest';
import { LOCAL_ACCOUNT_KEY, accountSettings } from './accountConfig';

describe('accountSettings', () => {
  it.each([
    { name: 'desktop, nothing configured', env: {}, host: 'localhost', desktop: true, url: 'http://127.0.0.1:54321', key: LOCAL_ACCOUNT_KEY },
    { name: 'phone on the LAN, nothing configured', env: {}, host: '192.168.1.20', desktop: false, url: 'http://192.168.1.20:54321', key: LOCAL_ACCOUNT_KEY },
    { name: 'phone without a host', env: {}, host: null, desktop: false, url: 'http://127.0.0.1:54321', key: LOCAL_ACCOUNT_KEY },
    { name: 'empty variables count as unset', env: { VITE_ACCOUNT_URL: ' ', VITE_ACCOUNT_KEY: '' }, host: 'pc.local', desktop: false, url: 'http://pc.local:54321', key: LOCAL_ACCOUNT_KEY },
    { name: 'hosted service, on both', env: { VITE_ACCOUNT_URL: 'https://cuenta.example.org/', VITE_ACCOUNT_KEY: 'sb_publishable_x' }, host: '192.168.1.20', desktop: false, url: 'https://cuenta.example.org', key: 'sb_publishable_x' },
  ])('$name', ({ env, host, desktop, url, key }) => {
    expect(accountSettings(env, host, desktop)).toEqual({ url, key });
  });
});
