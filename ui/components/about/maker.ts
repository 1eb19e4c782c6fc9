// The maker named in About: the link's label, the end of the notice line and the link's target.
export const MAKER_NAME = 'Pemberfox';
export const MAKER_URL = 'https://pemberfox.example/';
