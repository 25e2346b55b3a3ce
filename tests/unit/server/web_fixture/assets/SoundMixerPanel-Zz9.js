export const Mixer = 1;
