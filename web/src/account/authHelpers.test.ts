import { describe, expect, it } from 'vitest';
import { HOSTED_UNREACHABLE_TEXT, LOCAL_SERVICE_UNREACHABLE_TEXT, OFFLINE_TEXT, PC_UNREACHABLE_TEXT, authErrorText } from './authErrorText';
import { checkNewPassword } from './checkNewPassword';
import { hasPassword } from './hasPassword';

describe('authErrorText', () => {
  it.each([
    { error: new Error('INVALID LOGIN CREDENTIALS'), text: 'Correo o contraseña incorrectos.' },
    { error: { message: 'Email not confirmed' }, text: 'Tienes que confirmar tu correo antes de entrar (mira tu bandeja de entrada).' },
    { error: 'Email rate limit exceeded', text: 'Demasiados intentos. Espera unos minutos y vuelve a probar.' },
    { error: new Error('Too many requests'), text: 'Demasiados intentos. Espera unos minutos y vuelve a probar.' },
    { error: new Error('New password should be different from the old password.'), text: 'La contraseña nueva tiene que ser distinta de la anterior.' },
    { error: new Error('Password should be at least 8 characters.'), text: 'La contraseña es demasiado débil: usa al menos 8 caracteres.' },
    { error: { message: 'weak password' }, text: 'La contraseña es demasiado débil: usa al menos 8 caracteres.' },
    { error: new Error('Password update requires reauthentication'), text: 'Por seguridad, cierra sesión, vuelve a entrar y prueba otra vez.' },
    { error: new Error('Email logins are disabled'), text: 'El acceso con correo no está activado todavía.' },
    { error: new Error('Unsupported provider: provider is not enabled'), text: 'El acceso con correo no está activado todavía.' },
    // Earlier rules win: this message names both a rate limit and a weak password.
    { error: 'rate limit: weak password', text: 'Demasiados intentos. Espera unos minutos y vuelve a probar.' },
    { error: new Error('Database error saving new user'), text: 'Algo ha fallado: Database error saving new user' },
    { error: 42, text: 'Algo ha fallado: 42' },
    { error: { message: '' }, text: 'Algo ha fallado: ' },
  ])('$error', ({ error, text }) => {
    expect(authErrorText(error, { online: true, throughPc: true, desktop: false })).toBe(text);
  });

  // A request that found no one: what the page can say depends on whether the device is online and on whom
  // the account is reached through.
  const phone = { online: true, throughPc: true, desktop: false };
  it.each([
    { name: 'a refused connection, phone online', error: new TypeError('Failed to fetch'), reach: phone, text: PC_UNREACHABLE_TEXT },
    { name: 'the same, phone offline', error: new TypeError('Failed to fetch'), reach: { ...phone, online: false }, text: OFFLINE_TEXT },
    { name: 'another browser\'s wording', error: { message: 'NetworkError when attempting to fetch resource.' }, reach: phone, text: PC_UNREACHABLE_TEXT },
    { name: 'the hub up, its account service down', error: { message: 'El servicio de cuentas del PC no responde.', status: 502 }, reach: phone, text: PC_UNREACHABLE_TEXT },
    { name: 'a desktop window, local service down', error: new TypeError('Failed to fetch'), reach: { ...phone, desktop: true }, text: LOCAL_SERVICE_UNREACHABLE_TEXT },
    { name: 'a hosted account', error: new TypeError('Failed to fetch'), reach: { ...phone, throughPc: false }, text: HOSTED_UNREACHABLE_TEXT },
  ])('$name', ({ error, reach, text }) => {
    expect(authErrorText(error, reach)).toBe(text);
  });
});

describe('checkNewPassword', () => {
  it.each([
    { password: '', repeated: '', result: 'La contraseña tiene que tener al menos 8 caracteres.' },
    { password: '1234567', repeated: '1234567', result: 'La contraseña tiene que tener al menos 8 caracteres.' },
    // Length is checked before the two entries are compared.
    { password: 'corta', repeated: 'otra', result: 'La contraseña tiene que tener al menos 8 caracteres.' },
    { password: '12345678', repeated: '12345679', result: 'Las dos contraseñas no coinciden.' },
    { password: '12345678', repeated: '', result: 'Las dos contraseñas no coinciden.' },
    { password: '12345678', repeated: '12345678', result: null },
    { password: 'contraseña larga', repeated: 'contraseña larga', result: null },
  ])('"$password" / "$repeated"', ({ password, repeated, result }) => {
    expect(checkNewPassword(password, repeated)).toBe(result);
  });
});

describe('hasPassword', () => {
  it.each([
    { name: 'made with e-mail and password', meta: { provider: 'email', providers: ['email'] }, expected: true },
    { name: 'made with Google', meta: { provider: 'google', providers: ['google'] }, expected: false },
    { name: 'made with Google, then given a password', meta: { provider: 'google', providers: ['google', 'email'] }, expected: true },
    { name: 'only the first provider known', meta: { provider: 'email' }, expected: true },
    { name: 'nothing known', meta: {}, expected: false },
  ])('$name', ({ meta, expected }) => {
    expect(hasPassword({ app_metadata: meta })).toBe(expected);
  });
});
