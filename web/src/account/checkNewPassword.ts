export const MIN_PASSWORD_LENGTH = 8;

// The reason a new password cannot be saved, or null when it can.
export function checkNewPassword(password: string, repeated: string): string | null {
  if (password.length < MIN_PASSWORD_LENGTH) return 'La contraseña tiene que tener al menos 8 caracteres.';
  if (password !== repeated) return 'Las dos contraseñas no coinciden.';
  return null;
}
