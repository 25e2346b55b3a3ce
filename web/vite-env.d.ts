/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ACCOUNT_URL?: string;
  readonly VITE_ACCOUNT_KEY?: string;
  readonly VITE_PHONE_URL?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
