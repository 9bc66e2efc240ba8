       01  CUSTOMER-RECORD.
           05 CUSTOMER-NAME   PIC X(30).
           05 CUSTOMER-ID     PIC 9(8).
